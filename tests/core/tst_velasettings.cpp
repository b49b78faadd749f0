/*
 * Tests how settings are read, checked, stored and handed out, using an INI file below a test
 * home. Before each test the file is removed, so a VelaSettings object made without writing one
 * behaves as on a first start. Tests of file content write it before they create the object,
 * because reading and the warnings belong to its construction. Where the stored result matters,
 * they sync or destroy the object and then open the file on their own. Many tests also depend on
 * the hardware setup, whose table of values is applied over the general defaults.
 */
#include "VelaSettings.h"
#include "VelaSettingsTable.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

#include <sys/stat.h>

class TestVelaSettings : public QObject
{
    Q_OBJECT

private:
    QString iniFile() const { return velaTestHome() + "/config/Korven.ST/VelaService.ini"; }

    // The raw bytes, for tests that require the file to stay exactly as it was; a missing file
    // gives an empty array.
    QByteArray iniText() const
    {
        QFile file(iniFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Has to run before the VelaSettings object under test is made, since values already loaded
    // would not show the new text.
    void writeIni(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(iniFile()).path());
        QFile file(iniFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private slots:
    // QTest calls this before each test function and before each data row. Removing the file takes
    // away what earlier rows stored, and the variable leads the default folders into the test
    // home.
    void init()
    {
        QFile::remove(iniFile());
        qputenv("XDG_DATA_HOME", (velaTestHome() + "/data").toLocal8Bit());
    }

    // Credentials in the settings, customers' photos in the folders: closed to other users even
    // when the service is started with a permissive umask.
    void filesAreClosedToOthersWhateverTheUmask()
    {
        // With a mask of 0 nothing is withheld from group and others, so the modes found below
        // come from the program's own doing. The old mask is kept for the end of the test.
        const mode_t before = ::umask(0);
        closeVelaFilesToOthers();
        // Folders left by earlier tests would keep the modes they were made with; only newly made
        // ones show the effect.
        QDir(velaTestHome() + "/data").removeRecursively();
        {
            // The inner block ends the object, and any writing it does at its end, before the old
            // mask returns.
            VelaSettings settings;
            settings.setOrderRetainHours(5);
            settings.sync();
            writeTestFile(settings.queueDirectory() + "/photo.jpg", "photo");
            // Gives the permission bits, or -1 if the file is missing. As -1 has all bits set, a
            // missing file also fails the masked check that follows.
            const auto mode = [](const QString& path) {
                struct stat info;
                return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
            };
            // 027 covers writing by the group and everything for others: 0640 & 027 is 0, while
            // 0644 & 027 leaves 4.
            QCOMPARE(mode(iniFile()) & 027, 0);
            QVERIFY(mode(iniFile()) > 0);
            QCOMPARE(mode(settings.queueDirectory()), 0750);
            QCOMPARE(mode(settings.sessionDirectory()), 0750);
            QCOMPARE(mode(settings.queueDirectory() + "/photo.jpg"), 0640);
        }
        ::umask(before);
    }

    void defaultsOnFirstStart()
    {
        {
            VelaSettings settings;
            QCOMPARE(settings.serverPort(), quint16(28080));
            QCOMPARE(settings.hardwareSetup(), QString("Vela_DS620"));
            // The getter returns the path as stored, with the variable still in it; only
            // queueDirectory() and sessionDirectory() give the expanded folder.
            QCOMPARE(settings.queuePath(), QString("${XDG_DATA_HOME}/Korven.ST/VelaService/queue"));
            QCOMPARE(settings.sessionPath(), QString("${XDG_DATA_HOME}/Korven.ST/VelaService/sessions"));
            QCOMPARE(settings.logPath(), QString("${XDG_DATA_HOME}/Korven.ST/VelaService/log"));
            QCOMPARE(settings.onlyLocal(), true);
            QCOMPARE(settings.orderRetainHours(), 168);
            QCOMPARE(settings.stickerCutIncrease(), 16);
            QCOMPARE(settings.stickerDrawCutPath(), false);
            QCOMPARE(settings.printerUSBDevice(), QString("1452:8b01"));
            QCOMPARE(settings.cutterUSBDevice(), QString("f1e7:5c04"));
            QCOMPARE(settings.stickerCutterForce(), QString("220"));
            QCOMPARE(settings.stickerCutterSpeed(), 300);
            QCOMPARE(settings.stickerNoseHeight(), 60);
            QCOMPARE(settings.stickerNoseTopWidth(), 120);
            QCOMPARE(settings.stickerNoseWidth(), 100);
            QCOMPARE(settings.stickerPaperSize(), 124);
        }
        // Opened after the object is gone, so that its values are on disk.
        QSettings file(iniFile(), QSettings::IniFormat);
        // Few keys are written on a first start. Others, such as onlyLocal and orderRetainHours,
        // have their defaults without appearing in the file.
        QCOMPARE(file.childKeys(), (QStringList{"hardwareSetup", "logLevel", "logPath", "serverPort"}));
        QCOMPARE(file.childGroups(), QStringList{"Vela_DS620"});
        // The setup's group holds just the values its table sets; the nose height and top width
        // checked above come from the general defaults and are not stored.
        file.beginGroup("Vela_DS620");
        QCOMPARE(file.childKeys(),
                 (QStringList{"cutterUSBDevice", "printerUSBDevice", "stickerNoseMiddle", "stickerNoseStrength",
                              "stickerNoseWidth"}));
        // The stored paths begin with ${XDG_DATA_HOME}, so the folders must have been made at the
        // expanded place.
        for (const char* dir : {"sessions", "queue", "log"})
            QVERIFY2(QFileInfo(velaTestHome() + "/data/Korven.ST/VelaService/" + dir).isDir(), dir);
    }

    // Values in a setup's table win again at each start, while others keep what was set. The width
    // goes from 200 to 150 and back to 200 after the restart; the height is not in the table and
    // stays at 75.
    void tableReappliedOnRestart()
    {
        writeIni("[General]\nhardwareSetup=Orla_CX\n");
        {
            // The first object has to end before the second is made, so that its changes have
            // reached the file.
            VelaSettings settings;
            QCOMPARE(settings.stickerNoseWidth(), 200);
            settings.setStickerNoseWidth(150);
            settings.setStickerNoseHeight(75);
            QCOMPARE(settings.stickerNoseWidth(), 150);
        }
        VelaSettings restarted;
        QCOMPARE(restarted.stickerNoseWidth(), 200);
        QCOMPARE(restarted.stickerNoseHeight(), 75);
        QCOMPARE(restarted.cutterUSBDevice(), QString("f1e7:5cc3"));
    }

    // "custom" has no table, so the general defaults apply, and as these are not stored, no group
    // appears in the file.
    void customSetupWritesNoGroup()
    {
        VelaSettings settings;
        settings.setHardwareSetup("custom");
        settings.sync();
        QCOMPARE(settings.stickerNoseWidth(), 200);
        QCOMPARE(settings.printerUSBDevice(), QString("1343:0003"));
        QSettings file(iniFile(), QSettings::IniFormat);
        QVERIFY(!file.childGroups().contains("custom"));
    }

    // Setting the name already in use must not count as a change; otherwise the table would put
    // the width back to 100.
    void sameSetupDoesNotReapplyTable()
    {
        VelaSettings settings;
        settings.setStickerNoseWidth(123);
        settings.setHardwareSetup("Vela_DS620");
        QCOMPARE(settings.stickerNoseWidth(), 123);
    }

    // A row gives the file, the key with its group, the default that must take over and the part
    // of the warning that names the fault. The expected default is text, because the test compares
    // both sides as strings.
    void badValueInFileIsReplacedByDefault_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");
        QTest::newRow("port above 65535") << QByteArray("[General]\nserverPort=70000\n") << "serverPort"
                                          << "28080"
                                          << "serverPort must be a whole number from 0 to 65535, not '70000'";
        QTest::newRow("retention not a number") << QByteArray("[General]\norderRetainHours=abc\n") << "orderRetainHours"
                                                << "168"
                                                << "orderRetainHours must be a whole number from 1 to 87600, not 'abc'";
        QTest::newRow("retention zero") << QByteArray("[General]\norderRetainHours=0\n") << "orderRetainHours"
                                        << "168"
                                        << "orderRetainHours must be a whole number from 1 to 87600, not '0'";
        QTest::newRow("flag") << QByteArray("[General]\nonlyLocal=perhaps\n") << "onlyLocal"
                              << "true"
                              << "onlyLocal must be true or false, not 'perhaps'";
        QTest::newRow("setup naming a path")
            << QByteArray("[General]\nhardwareSetup=a/b\n") << "hardwareSetup"
            << "Vela_DS620"
            << "hardwareSetup must be a name of 1 to 64 letters, digits, '_' or '-', not 'a/b'";
        // The key stands in the group of the chosen setup, which shows that hardware values are
        // checked there too and not only in [General].
        QTest::newRow("hardware value in the setup's group")
            << QByteArray("[General]\nhardwareSetup=custom\n[custom]\nstickerCutterForce_Vela=strong\n")
            << "custom/stickerCutterForce_Vela"
            << "220"
            << "stickerCutterForce_Vela must be a whole number from 1 to 1000, not 'strong'";
    }

    void badValueInFileIsReplacedByDefault()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(QString, warning);
        writeIni(ini);
        // For the first row this gives "VelaSettings: serverPort must be a whole number from 0 to
        // 65535, not '70000' in the settings file; using the default 28080".
        const QString line =
            QString("VelaSettings: %1 in the settings file; using the default %2").arg(warning, expected);
        // Announced before the object exists, since the warning comes while it is being made.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
        {
            VelaSettings settings;
            QCOMPARE(settings.startWarnings(), QStringList{line});
            // The configuration has no groups, so only the part after the last slash is looked up:
            // "custom/stickerCutterForce_Vela" becomes "stickerCutterForce_Vela".
            QCOMPARE(settings.configuration().value(key.section('/', -1)).toString(), expected);
        }
        // The default must also have replaced the bad value in the file, under the full key with
        // its group.
        QCOMPARE(QSettings(iniFile(), QSettings::IniFormat).value(key).toString(), expected);
    }

    // An empty or relative folder would be taken relative to wherever the process runs; an empty
    // queue folder made the whole file system the queue.
    void unusableFolderInFileIsTheDefault_data()
    {
        QTest::addColumn<QByteArray>("ini");
        // Makes sure that the reference in the third row expands to nothing, which leaves an empty
        // path.
        qunsetenv("VELA_T_UNSET");
        QTest::newRow("empty queue") << QByteArray("[General]\nqueuePath=\n");
        QTest::newRow("relative queue") << QByteArray("[General]\nqueuePath=queue\n");
        QTest::newRow("queue of an unset variable") << QByteArray("[General]\nqueuePath=${VELA_T_UNSET}\n");
        QTest::newRow("relative sessions") << QByteArray("[General]\nsessionPath=../sessions\n");
    }

    void unusableFolderInFileIsTheDefault()
    {
        QFETCH(QByteArray, ini);
        writeIni(ini);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("must be an absolute directory path"));
        VelaSettings settings;
        // Both folders are checked for each row: the damaged one must have fallen back, and the
        // other must not have been affected.
        QCOMPARE(settings.queueDirectory(), VelaSettings::expandPath(VelaSettings::basePath() + "queue"));
        QCOMPARE(settings.sessionDirectory(), VelaSettings::expandPath(VelaSettings::basePath() + "sessions"));
    }

    // A blank before a number and 1 for true are accepted forms, so no warning may be recorded for
    // them.
    void goodValuesInFileStay()
    {
        writeIni("[General]\nserverPort=8081\norderRetainHours= 2\nonlyLocal=false\nstickerDrawCutPath=1\n");
        VelaSettings settings;
        QCOMPARE(settings.startWarnings(), QStringList());
        QCOMPARE(settings.serverPort(), quint16(8081));
        QCOMPARE(settings.orderRetainHours(), 2);
        QCOMPARE(settings.onlyLocal(), false);
        QCOMPARE(settings.stickerDrawCutPath(), true);
    }

    void setterRefusesBadValue()
    {
        VelaSettings settings;
        // A value other than the default of 168 is set first. Only then does the check tell
        // keeping the old value from falling back to the default.
        settings.setOrderRetainHours(5);
        QTest::ignoreMessage(QtWarningMsg,
                             "VelaSettings: orderRetainHours must be a whole number from 1 to 87600, "
                             "not '0'; the setting stays as it was");
        settings.setOrderRetainHours(0);
        QCOMPARE(settings.orderRetainHours(), 5);
    }

    // Pairs what a caller may send with what must be stored, in value and in type. A number may
    // come as a double, which is how Qt's JSON values hold it, or as text with blanks around it,
    // and still ends as an int.
    void acceptedForms_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("sent");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("number") << "orderRetainHours" << QVariant(48.0) << QVariant(48);
        QTest::newRow("number as text") << "orderRetainHours" << QVariant("168") << QVariant(168);
        QTest::newRow("number as text with blanks") << "serverPort" << QVariant(" 8081 ") << QVariant(8081);
        QTest::newRow("lowest") << "orderRetainHours" << QVariant("1") << QVariant(1);
        QTest::newRow("flag") << "onlyLocal" << QVariant(false) << QVariant(false);
        QTest::newRow("flag as text") << "onlyLocal" << QVariant("true") << QVariant(true);
        QTest::newRow("flag as capitals") << "stickerDrawCutPath" << QVariant("FALSE") << QVariant(false);
        QTest::newRow("flag as a digit") << "stickerDrawCutPath" << QVariant("1") << QVariant(true);
        // The cutter force is checked as a number but stored as text, so 180.0 becomes "180".
        QTest::newRow("force as a number") << "stickerCutterForce_Vela" << QVariant(180.0) << QVariant("180");
        // The letters of a USB id keep their case; it is checked but not rewritten.
        QTest::newRow("usb id") << "cutterUSBDevice" << QVariant("F1E7:5cc3") << QVariant("F1E7:5cc3");
        QTest::newRow("directory") << "queuePath" << QVariant("${HOME}/q") << QVariant("${HOME}/q");
    }

    void acceptedForms()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, sent);
        QFETCH(QVariant, stored);
        const VelaSetting* setting = VelaSettingsTable::find(key);
        QVERIFY(setting);
        const QVariant checked = setting->validated(sent);
        QCOMPARE(checked, stored);
        // Needed beside the comparison above, because QVariant converts when it compares and would
        // take the text "180" and the number 180 as equal.
        QCOMPARE(checked.type(), stored.type());
    }

    // Guards the table itself: a new row needs a default that passes its own check. Where it has a
    // map key, the lookup by that key must lead back to this very row, which fails if an earlier
    // row already uses the key.
    void everyDefaultIsValid()
    {
        for (const VelaSetting& setting : VelaSettingsTable::all()) {
            QVERIFY2(setting.defaultValue().isValid(), setting.key);
            if (setting.mapKey)
                QVERIFY2(VelaSettingsTable::findInConfiguration(QLatin1String(setting.mapKey)) == &setting,
                         setting.key);
        }
    }

    void expandPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        qputenv("VELA_T_BASE", "/srv/vela");
        qputenv("VELA_T_NESTED", "${VELA_T_BASE}/inner");
        // Refers to itself on purpose, for expandPathEndsOnSelfReference. qputenv stores the text
        // as it is, since no shell is there to expand it.
        qputenv("VELA_T_SELF", "x${VELA_T_SELF}");
        qputenv("VELA_T_UTF8", "/d\xc3\xa4t");
        qunsetenv("VELA_T_UNSET");
        QTest::newRow("no reference") << "/plain/path"
                                      << "/plain/path";
        QTest::newRow("one reference") << "${VELA_T_BASE}/queue"
                                       << "/srv/vela/queue";
        QTest::newRow("every occurrence") << "${VELA_T_BASE}:${VELA_T_BASE}"
                                          << "/srv/vela:/srv/vela";
        // The value found is expanded in turn: first to ${VELA_T_BASE}/inner, then to
        // /srv/vela/inner.
        QTest::newRow("value with a reference") << "${VELA_T_NESTED}"
                                                << "/srv/vela/inner";
        // An unset variable leaves empty text, and the backslash after it must come through
        // untouched.
        QTest::newRow("unset variable") << "${VELA_T_UNSET}\\x"
                                        << "\\x";
        QTest::newRow("utf-8 value") << "${VELA_T_UTF8}" << QString::fromUtf8("/d\xc3\xa4t");
        // Without the closing brace it is no reference, so the text stays as written.
        QTest::newRow("unclosed brace") << "${VELA_T_BASE"
                                        << "${VELA_T_BASE";
    }

    void expandPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(VelaSettings::expandPath(text), expected);
    }

    // Each replacement puts one more x in front and brings the reference back: x${VELA_T_SELF},
    // then xx${VELA_T_SELF}. The expansion therefore has to stop by a limit and leave the last
    // reference in place. The variable is set in expandPath_data, which must have run before in
    // the same process.
    void expandPathEndsOnSelfReference()
    {
        const QString expanded = VelaSettings::expandPath("${VELA_T_SELF}");
        QVERIFY(expanded.startsWith("xxxx"));
        QVERIFY(expanded.endsWith("${VELA_T_SELF}"));
    }

    // Taking the whole configuration and handing it back must not alter a byte of the file. That
    // holds only if paths are given out with their variables unexpanded and if the unchanged setup
    // name does not bring its table back over the changed force.
    void configurationRoundTripChangesNothing()
    {
        VelaSettings settings;
        settings.setStickerCutterForce("180");
        settings.setLogPath("${XDG_DATA_HOME}/elsewhere/log");
        settings.sync();
        const QByteArray before = iniText();
        const QVariantMap configuration = settings.configuration();
        QCOMPARE(configuration.value("queueDirectory").toString(), VelaSettings::basePath() + "queue");
        QCOMPARE(configuration.value("configPath").toString(), VelaSettings::basePath());
        // The log level is left out of the map, yet setConfiguration accepts it, as logLevelAlone
        // shows.
        QVERIFY(!configuration.contains("logLevel"));
        settings.setConfiguration(configuration);
        settings.sync();
        QCOMPARE(iniText(), before);
        QCOMPARE(settings.configuration(), configuration);
    }

    void configurationTextValuesAreConverted()
    {
        VelaSettings settings;
        settings.setConfiguration(
            {{"serverPort", "8081"}, {"onlyLocal", "false"}, {"stickerNoseWidth", "90"}, {"configPath", "/ignored"}});
        QCOMPARE(settings.serverPort(), quint16(8081));
        QCOMPARE(settings.onlyLocal(), false);
        QCOMPARE(settings.stickerNoseWidth(), 90);
    }

    // The new setup's table has to be applied before the other values of the map. The width then
    // comes from the table, 200, while the strength of 9 sent along with the name is not
    // overwritten by it.
    void newSetupGetsTableBeforeMapValues()
    {
        VelaSettings settings;
        settings.setConfiguration({{"hardwareSetup", "Orla_CX"}, {"stickerNoseStrength", 9}});
        QCOMPARE(settings.stickerNoseWidth(), 200);
        QCOMPARE(settings.stickerNoseStrength(), 9);
    }

    // A map with a single key changes that key only. The expected file is the earlier one with
    // just this line replaced, so any other key written along the way would show.
    void logLevelAlone()
    {
        VelaSettings settings;
        settings.sync();
        const QByteArray before = iniText();
        settings.setConfiguration({{"logLevel", 2}});
        settings.sync();
        QByteArray expected = before;
        expected.replace("logLevel=0", "logLevel=2");
        QCOMPARE(iniText(), expected);
    }

    // Calibrations are stored by the cutter's serial number: a later one replaces the earlier one
    // for the same number, and they stay out of the configuration map.
    void knifeCalibrationKeptPerSerialNumber()
    {
        const QDateTime first = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5));
        const QDateTime second = first.addDays(2);
        {
            VelaSettings settings;
            settings.setKnifeCalibration("VS-4711-C", QPoint(-150, 84), first);
            // Slash and backslash separate groups in QSettings, so a serial number containing them
            // has to be stored in a form that cannot be taken for a path. The lookup of "A"
            // further down must find nothing.
            settings.setKnifeCalibration("A/B\\C", QPoint(3, -4), first);
            settings.setKnifeCalibration("VS-4711-C", QPoint(-148, 80), second);
            // An empty serial number names no device; nothing may be found under it after the
            // restart.
            settings.setKnifeCalibration("", QPoint(1, 1), first);
            QVERIFY(!settings.configuration().contains("knifeCalibration"));
            // Kept before the store is synced on its own schedule: a power cut does not lose it.
            QSettings file(iniFile(), QSettings::IniFormat);
            QCOMPARE(file.value("knifeCalibration/VS-4711-C/knifeOffsetX").toInt(), -148);
        }
        VelaSettings restarted;
        QPoint offset;
        QDateTime calibrated;
        QVERIFY(restarted.knifeCalibration("VS-4711-C", offset, calibrated));
        QCOMPARE(offset, QPoint(-148, 80));
        QCOMPARE(calibrated, second);
        QVERIFY(restarted.knifeCalibration("A/B\\C", offset, calibrated));
        QCOMPARE(offset, QPoint(3, -4));
        QVERIFY(!restarted.knifeCalibration("A", offset, calibrated));
        QVERIFY(!restarted.knifeCalibration("VS-0815-B", offset, calibrated));
        QVERIFY(!restarted.knifeCalibration("", offset, calibrated));
        // The three failed lookups before this must have left the caller's offset alone, so it
        // still holds the last one found.
        QCOMPARE(offset, QPoint(3, -4));
        // The hardware keys are untouched: the store left the calibration group.
        QCOMPARE(restarted.stickerNoseWidth(), 100);
    }

    // One unreadable coordinate makes the whole calibration count as missing, although the 84
    // could be read. The caller's point must keep its 7, 7 and not receive half a result.
    void damagedKnifeCalibrationIsNone()
    {
        // In an INI file the backslash separates groups, so both lines belong to the serial number
        // VS-4711-C.
        writeIni("[knifeCalibration]\nVS-4711-C\\knifeOffsetX=left\nVS-4711-C\\knifeOffsetY=84\n");
        VelaSettings settings;
        QPoint offset(7, 7);
        QDateTime calibrated;
        QVERIFY(!settings.knifeCalibration("VS-4711-C", offset, calibrated));
        QCOMPARE(offset, QPoint(7, 7));
    }
};

VELA_TEST_MAIN(TestVelaSettings)
#include "tst_velasettings.moc"
