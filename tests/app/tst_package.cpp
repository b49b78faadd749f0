#include "VelaIdentity.h"
#include "VelaTestMain.h"

#include <QStandardPaths>

namespace {

struct Output
{
    int exitCode = -1;
    QByteArray text;
};

Output runTool(const QString& program, const QStringList& arguments, const QString& directory = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAll()};
}

bool installed(const char* tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

} // namespace

// The Debian package as CPack builds it from this build tree, read back with dpkg-deb.
class tst_Package : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_package;

    QString field(const char* name)
    {
        return QString::fromUtf8(runTool("dpkg-deb", {"-f", m_package, name}).text.trimmed());
    }

private slots:
    void initTestCase()
    {
        if (!installed("dpkg-deb") || !installed("dpkg-shlibdeps"))
            QSKIP("dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed to build and read the package");
        // CPack first brings the build tree up to date; it is built by now, and checking its
        // targets four at a time takes a second where one at a time takes six.
        if (!qEnvironmentVariableIsSet("CMAKE_BUILD_PARALLEL_LEVEL"))
            qputenv("CMAKE_BUILD_PARALLEL_LEVEL", "4");
        const Output cpack = runTool(VELA_CPACK_COMMAND,
            {"-G", "DEB", "-B", m_dir.path(), "--config", VELA_BINARY_DIR "/CPackConfig.cmake"}, VELA_BINARY_DIR);
        QVERIFY2(cpack.exitCode == 0, cpack.text.constData());
        const QStringList packages = QDir(m_dir.path()).entryList({"vela-service_*.deb"}, QDir::Files);
        QCOMPARE(packages.size(), 1);
        m_package = m_dir.filePath(packages.first());
    }

    void files()
    {
        const Output listing = runTool("dpkg-deb", {"--contents", m_package});
        QCOMPARE(listing.exitCode, 0);
        QStringList files;
        for (const QByteArray& line : listing.text.split('\n')) {
            if (line.startsWith('-'))
                files << QString::fromUtf8(line.split(' ').last());
        }
        files.sort();
        const QStringList expected {"./lib/systemd/system/vela-service.service",
            "./lib/udev/rules.d/60-vela-service.rules", "./usr/bin/vela-accounts", "./usr/bin/vela-cutpath",
            "./usr/bin/vela-hwsim", "./usr/bin/vela-service", "./usr/share/doc/vela-service/changelog.gz",
            "./usr/share/doc/vela-service/copyright", "./usr/share/man/man1/vela-accounts.1.gz",
            "./usr/share/man/man1/vela-cutpath.1.gz", "./usr/share/man/man1/vela-hwsim.1.gz",
            "./usr/share/man/man1/vela-service.1.gz", "./usr/share/qlogging-categories5/vela-service.categories"};
        QCOMPARE(files, expected);
    }

    void controlFields()
    {
        QCOMPARE(field("Package"), QString("vela-service"));
        QCOMPARE(field("Version"), VelaIdentity::version());
        QCOMPARE(field("Architecture"), QString::fromUtf8(runTool("dpkg", {"--print-architecture"}).text.trimmed()));
        QVERIFY(field("Maintainer").contains(QRegularExpression("^.+ <.+@.+>$")));
        QVERIFY(!field("Description").isEmpty());
        // The libraries the programs link, found by dpkg-shlibdeps, and what the scripts call.
        const QString depends = field("Depends");
        for (const char* dependency : {"adduser", "libqt5core5a", "libqt5network5", "libsystemd0", "libsodium23",
                 "libpotrace0"})
            QVERIFY2(depends.contains(dependency), qPrintable(depends));
        const QString info = QString::fromUtf8(runTool("dpkg-deb", {"--info", m_package}).text);
        for (const char* script : {"postinst", "prerm", "postrm"})
            QVERIFY2(info.contains(QRegularExpression(QString("\\*  %1 +#!/bin/sh").arg(script))), script);
    }

    // The maintainer scripts make the user and enable the unit without starting it.
    void maintainerScripts()
    {
        const QString control = m_dir.filePath("control");
        QCOMPARE(runTool("dpkg-deb", {"--control", m_package, control}).exitCode, 0);
        QFile postinst(control + "/postinst");
        QVERIFY(postinst.open(QIODevice::ReadOnly));
        const QByteArray text = postinst.readAll();
        QVERIFY(text.contains("adduser --quiet --system --group --home /var/lib/vela"));
        QVERIFY(text.contains("adduser --quiet vela lp"));
        QVERIFY(text.contains("deb-systemd-helper enable \"$unit\""));
        QVERIFY(!text.contains("deb-systemd-invoke start"));
        QVERIFY(!text.contains("systemctl start"));
        for (const char* script : {"postinst", "prerm", "postrm"}) {
            const Output check = runTool("sh", {"-n", control + "/" + script});
            QVERIFY2(check.exitCode == 0, check.text.constData());
        }
    }

    // systemd's check of the packaged unit, run on the programs the package brings.
    void unitIsValid()
    {
        if (!installed("systemd-analyze"))
            QSKIP("systemd-analyze is not installed");
        const QString root = m_dir.filePath("root");
        QCOMPARE(runTool("dpkg-deb", {"--extract", m_package, root}).exitCode, 0);
        QFile packaged(root + "/lib/systemd/system/vela-service.service");
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        QByteArray text = packaged.readAll();
        text.replace("ExecStart=/usr/bin/", "ExecStart=" + QFile::encodeName(root) + "/usr/bin/");
        QFile unit(m_dir.filePath("vela-service.service"));
        QVERIFY(unit.open(QIODevice::WriteOnly));
        unit.write(text);
        unit.close();
        const Output verify = runTool("systemd-analyze", {"verify", "--man=no", unit.fileName()});
        QVERIFY2(verify.exitCode == 0 && verify.text.isEmpty(), verify.text.constData());
    }

    void lintianFindsNoError()
    {
        if (!installed("lintian"))
            QSKIP("lintian is not installed");
        const Output lintian = runTool("lintian", {"--fail-on", "error", m_package});
        QVERIFY2(lintian.exitCode == 0, lintian.text.constData());
    }
};

VELA_TEST_MAIN(tst_Package)
#include "tst_package.moc"
