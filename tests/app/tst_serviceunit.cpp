/*
 * Checks the text of generated systemd units without installing one. One test compares a fully
 * configured system unit with the packaged file; the data-driven ones build a fresh unit for each
 * row and look for single directives in its text. Qt Test runs the function ending in _data first,
 * then the test once per row.
 */
#include "QtServiceUnit.h"
#include "VelaTestMain.h"

// The unit text itself; the command-line tests see it written by -install.
class TestServiceUnit : public QObject
{
    Q_OBJECT

private slots:
    // The package ships the unit that -install writes as root for the package's user.
    void packagedUnitIsTheInstalledOne()
    {
        QtServiceUnit unit(QtServiceUnit::System, "vela-service", "Vela Stickercutter Service",
                           "/usr/bin/vela-service");
        unit.setAccount("vela", "/var/lib/vela");
        unit.setStartsAutomatically(true);
        QFile packaged(VELA_SOURCE_DIR "/packaging/vela-service.service");
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        // The comparison is byte for byte, so a change in the generated text needs the same change
        // in the packaged file.
        QCOMPARE(unit.text(), packaged.readAll());
    }

    void executableInExecStart_data()
    {
        QTest::addColumn<QString>("executable");
        // An empty line marks an executable that must be refused: text() then returns a null
        // array.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << "/opt/vela/bin/vela-service" << QByteArray("ExecStart=/opt/vela/bin/vela-service");
        QTest::newRow("space") << "/opt/my vela/vela-service" << QByteArray("ExecStart=\"/opt/my vela/vela-service\"");
        // In a unit file % starts a specifier and $ a variable, so each is doubled to stay a plain
        // character: %h becomes %%h.
        QTest::newRow("specifier and variable")
            << "/opt/%h/$HOME/vela-service" << QByteArray("ExecStart=/opt/%%h/$$HOME/vela-service");
        QTest::newRow("quote and backslash") << "/opt/a\"b\\c" << QByteArray("ExecStart=/opt/a\\\"b\\\\c");
        // Written out unchanged, this path would end the ExecStart line and add a directive of its
        // own.
        QTest::newRow("line break") << "/opt/vela\nExecStartPre=/bin/sh" << QByteArray();
        QTest::newRow("relative") << "vela-service" << QByteArray();
    }

    void executableInExecStart()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, line);
        const QByteArray text = QtServiceUnit(QtServiceUnit::User, "vela-service", "Vela", executable).text();
        if (line.isEmpty())
            QVERIFY(text.isNull());
        else
            QVERIFY2(text.split('\n').contains(line), text.constData());
    }

    // A home below /var/lib is a state directory; any other must stay where it is and visible.
    void stateDirectoryOnlyForAHomeBelowVarLib_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("stateDirectory");
        QTest::newRow("/var/lib/vela") << "/var/lib/vela" << true;
        QTest::newRow("/home/kiosk") << "/home/kiosk" << false;
        // Only a direct child of /var/lib counts, so the directory itself, a way out through ..
        // and the deeper a/b all give false.
        QTest::newRow("/var/lib") << "/var/lib" << false;
        QTest::newRow("/var/lib/..") << "/var/lib/.." << false;
        QTest::newRow("/var/lib/a/b") << "/var/lib/a/b" << false;
    }

    void stateDirectoryOnlyForAHomeBelowVarLib()
    {
        QFETCH(QString, home);
        QFETCH(bool, stateDirectory);
        QtServiceUnit unit(QtServiceUnit::System, "vela-service", "Vela", "/usr/bin/vela-service");
        unit.setAccount("kiosk", home);
        const QByteArray text = unit.text();
        // The leading newline ties the match to the start of a line. ProtectHome=yes would hide a
        // home below /home from the service, so it may appear only together with StateDirectory.
        QCOMPARE(text.contains("\nStateDirectory="), stateDirectory);
        QCOMPARE(text.contains("\nProtectHome=yes"), stateDirectory);
    }
};

VELA_TEST_MAIN(TestServiceUnit)
#include "tst_serviceunit.moc"
