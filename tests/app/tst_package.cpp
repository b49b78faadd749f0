/*
 * Builds the Debian packages from the build tree with CPack and checks them with dpkg-deb, sh,
 * readelf, systemd-analyze and lintian. initTestCase has to run first: it fills m_packages,
 * through which the test functions find the .deb they hand to a tool with runTool. Tests that need
 * the packaged programs or the unit work on a tree that extracted() unpacks once and later callers
 * share. A missing readelf, systemd-analyze or lintian skips the tests that use it.
 */
#include "VelaIdentity.h"
#include "VelaTestMain.h"

#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The defaults stand for a run that gave no result: -1 is no exit code a normally ended program
// returns, so a comparison with 0 fails.
struct Output
{
    int exitCode = -1;
    // Standard output and standard error together, in the order they arrived.
    QByteArray text;
};

// Blocks until the program has ended. Callers that give no directory run it in the test's own
// working directory.
Output runTool(const QString& program, const QStringList& arguments, const QString& directory = QString())
{
    QProcess process;
    // Error messages join the output, so a failed check can show them and a check for empty text
    // covers both channels.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    // waitForFinished is also false when the program could not be started, so a missing tool, a
    // run longer than 240 seconds and a crash all give the default Output. A program still running
    // then is killed by the QProcess destructor.
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAll()};
}

// Searches the directories in PATH, so that a test can skip when a tool is absent and fail only
// when it ran and complained.
bool installed(const char* tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

} // namespace

// The Debian packages as CPack builds them from this build tree, read back with dpkg-deb: the
// service with its tools, and the simulator in a package of its own.
class TestPackage : public QObject
{
    Q_OBJECT

private:
    // Holds the packages, the extracted trees, the control files and the rewritten unit, and is
    // removed together with the test object.
    QTemporaryDir m_dir;
    // Package name to the path of its .deb file.
    QMap<QString, QString> m_packages;

    // With a single field name dpkg-deb -f prints the bare value, so the trimmed output can be
    // compared as it is.
    QString field(const QString& package, const char* name)
    {
        return QString::fromUtf8(runTool("dpkg-deb", {"-f", m_packages.value(package), name}).text.trimmed());
    }

    // The package's files below root, extracted once.
    QString extracted(const QString& package)
    {
        // The directory's existence marks the package as extracted: dpkg-deb creates it, and the
        // next call returns it at once.
        const QString root = m_dir.filePath("root-" + package);
        if (!QFileInfo::exists(root)
            && runTool("dpkg-deb", {"--extract", m_packages.value(package), root}).exitCode != 0)
            return QString();
        return root;
    }

private slots:
    // Qt Test runs this before the first test function and runs none of them when it fails or
    // skips, so they can count on both packages being in m_packages.
    void initTestCase()
    {
        if (!installed("dpkg-deb") || !installed("dpkg-shlibdeps"))
            QSKIP("dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed to build and read the package");
        // CPack first brings the build tree up to date; it is built by now, and checking its
        // targets four at a time takes a second where one at a time takes six.
        if (!qEnvironmentVariableIsSet("CMAKE_BUILD_PARALLEL_LEVEL"))
            qputenv("CMAKE_BUILD_PARALLEL_LEVEL", "4");
        // Packages are built with the umask of a build machine, not the strict one of the service's
        // platform defaults, which this test process has too.
        ::umask(022);
        // -B sends the packages to the temporary directory, which keeps the build tree free of
        // them and the listing below free of older ones.
        const Output cpack = runTool(
            VELA_CPACK_COMMAND, {"-G", "DEB", "-B", m_dir.path(), "--config", VELA_BINARY_DIR "/CPackConfig.cmake"},
            VELA_BINARY_DIR);
        QVERIFY2(cpack.exitCode == 0, cpack.text.constData());
        const QStringList packages = QDir(m_dir.path()).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(packages.size(), 2);
        // Debian names the file package_version_architecture.deb, and a package name has no
        // underscore: vela-hwsim_1.0_amd64.deb gives vela-hwsim.
        for (const QString& name : packages)
            m_packages.insert(name.section('_', 0, 0), m_dir.filePath(name));
        // QMap returns its keys sorted, so the expected names have to be in alphabetical order.
        QCOMPARE(m_packages.keys(), QStringList({"vela-hwsim", "vela-service"}));
    }

    void files_data()
    {
        // The expected paths must be in sorted order, since files() sorts what it finds before it
        // compares. A newly packaged file needs its line at the sorted place.
        QTest::addColumn<QString>("package");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("vela-service") << "vela-service"
                                      << QStringList{"./etc/init.d/vela-service",
                                                     "./lib/systemd/system/vela-service.service",
                                                     "./lib/udev/rules.d/60-vela-service.rules",
                                                     "./usr/bin/vela-accounts",
                                                     "./usr/bin/vela-cutpath",
                                                     "./usr/bin/vela-service",
                                                     "./usr/share/doc/vela-service/changelog.gz",
                                                     "./usr/share/doc/vela-service/copyright",
                                                     "./usr/share/doc/vela-service/examples/VelaService.ini",
                                                     "./usr/share/man/man1/vela-accounts.1.gz",
                                                     "./usr/share/man/man1/vela-cutpath.1.gz",
                                                     "./usr/share/man/man1/vela-service.1.gz",
                                                     "./usr/share/man/man5/vela-service.ini.5.gz",
                                                     "./usr/share/qlogging-categories5/vela-service.categories",
                                                     "./usr/share/vela-service/prometheus.yml",
                                                     "./usr/share/vela-service/vela-alerts.yml",
                                                     "./usr/share/vela-service/vela-fleet-dashboard.json"};
        QTest::newRow("vela-hwsim") << "vela-hwsim"
                                    << QStringList{"./usr/bin/vela-hwsim", "./usr/share/doc/vela-hwsim/changelog.gz",
                                                   "./usr/share/doc/vela-hwsim/copyright",
                                                   "./usr/share/man/man1/vela-hwsim.1.gz"};
    }

    void files()
    {
        QFETCH(QString, package);
        QFETCH(QStringList, expected);
        // The whole list is compared, so an unexpected file fails the test just as a missing one
        // does.
        const Output listing = runTool("dpkg-deb", {"--contents", m_packages.value(package)});
        QCOMPARE(listing.exitCode, 0);
        QStringList files;
        for (const QByteArray& line : listing.text.split('\n')) {
            // The listing looks like that of tar -tv: a line starts with the file mode, '-' for a
            // regular file, so directories ('d') and symbolic links ('l') are left out. The path
            // is the last word, which holds while no packaged name contains a space.
            if (line.startsWith('-'))
                files << QString::fromUtf8(line.split(' ').last());
        }
        files.sort();
        QCOMPARE(files, expected);
    }

    void controlFields_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QStringList>("depends");
        QTest::addColumn<QStringList>("scripts");
        const QStringList libraries{"libqt5core5a", "libqt5network5"};
        // The last two packages bring image format plugins, which Qt loads at run time;
        // dpkg-shlibdeps cannot find them by looking at what the programs link.
        QTest::newRow("vela-service") << "vela-service" << libraries + QStringList{"adduser",
                                                                                   "libsystemd0",
                                                                                   "libsodium23",
                                                                                   "libpotrace0",
                                                                                   "qt5-image-formats-plugins",
                                                                                   "kimageformat-plugins"}
                                      << QStringList{"postinst", "prerm", "postrm"};
        // An empty script list also makes controlFields check that the package does not depend on
        // adduser.
        QTest::newRow("vela-hwsim") << "vela-hwsim" << libraries << QStringList();
    }

    void controlFields()
    {
        QFETCH(QString, package);
        QFETCH(QStringList, depends);
        QFETCH(QStringList, scripts);
        QCOMPARE(field(package, "Package"), package);
        QCOMPARE(field(package, "Version"), VelaIdentity::version());
        // Asks dpkg for the architecture of this machine, so the test is not tied to one.
        QCOMPARE(field(package, "Architecture"),
                 QString::fromUtf8(runTool("dpkg", {"--print-architecture"}).text.trimmed()));
        QVERIFY(field(package, "Maintainer").contains(QRegularExpression("^.+ <.+@.+>$")));
        QVERIFY(!field(package, "Description").isEmpty());
        // The libraries the programs link, found by dpkg-shlibdeps, and what the scripts call.
        const QString dependsField = field(package, "Depends");
        // A substring is enough, because dpkg-shlibdeps may add a version: "libsodium23 (>= 1.0)"
        // still matches libsodium23.
        for (const QString& dependency : depends)
            QVERIFY2(dependsField.contains(dependency), qPrintable(dependsField));
        if (scripts.isEmpty())
            QVERIFY2(!dependsField.contains("adduser"), qPrintable(dependsField));
        const QString info = QString::fromUtf8(runTool("dpkg-deb", {"--info", m_packages.value(package)}).text);
        // dpkg-deb --info prints a line such as "900 bytes, 30 lines * postinst #!/bin/sh" for a
        // control file, with the star marking it executable. The pattern thus asks for an
        // executable script that names /bin/sh as its interpreter.
        for (const QString& script : scripts)
            QVERIFY2(info.contains(QRegularExpression(QString("\\*  %1 +#!/bin/sh").arg(script))), qPrintable(script));
    }

    // The maintainer scripts make the user and enable the unit without starting it.
    void maintainerScripts()
    {
        const QString control = m_dir.filePath("control");
        QCOMPARE(runTool("dpkg-deb", {"--control", m_packages.value("vela-service"), control}).exitCode, 0);
        QFile postinst(control + "/postinst");
        QVERIFY(postinst.open(QIODevice::ReadOnly));
        const QByteArray text = postinst.readAll();
        // These are literal searches in the script's text, so rewording a command there, even just
        // the order of its options, needs the same change here.
        QVERIFY(text.contains("adduser --quiet --system --group --home /var/lib/vela"));
        QVERIFY(text.contains("adduser --quiet vela lp"));
        QVERIFY(text.contains("deb-systemd-helper enable \"$unit\""));
        QVERIFY(text.contains("update-rc.d vela-service defaults"));
        QVERIFY(!text.contains("deb-systemd-invoke start"));
        QVERIFY(!text.contains("systemctl start"));
        QVERIFY(!text.contains("(8)"));
        // sh -n parses a script without running it, which finds syntax errors without touching the
        // users or units of this machine.
        for (const char* script : {"postinst", "prerm", "postrm"}) {
            const Output check = runTool("sh", {"-n", control + "/" + script});
            QVERIFY2(check.exitCode == 0, check.text.constData());
        }
    }

    // Stripped, without the compiler's notes.
    void programsAreStripped_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("program");
        for (const char* program : {"vela-service", "vela-accounts", "vela-cutpath"})
            QTest::newRow(program) << "vela-service" << program;
        QTest::newRow("vela-hwsim") << "vela-hwsim"
                                    << "vela-hwsim";
    }

    void programsAreStripped()
    {
        QFETCH(QString, package);
        QFETCH(QString, program);
        if (!installed("readelf"))
            QSKIP("readelf (binutils) is not installed");
        const Output sections = runTool("readelf", {"-S", "-W", extracted(package) + "/usr/bin/" + program});
        QCOMPARE(sections.exitCode, 0);
        // Shows that the listing is readable and that names stand between spaces in it; without
        // this, the absence of the sections below would prove nothing.
        QVERIFY2(sections.text.contains(" .text "), sections.text.constData());
        for (const char* section : {" .comment ", " .symtab ", " .debug_info "})
            QVERIFY2(!sections.text.contains(section), section);
    }

    // systemd's check of the packaged unit, run on the programs the package brings.
    void unitIsValid()
    {
        if (!installed("systemd-analyze"))
            QSKIP("systemd-analyze is not installed");
        const QString unit = unitOnExtractedPrograms();
        // --man=no leaves out the lookup of the manual pages the unit refers to, which need not be
        // installed on this machine.
        const Output verify = runTool("systemd-analyze", {"verify", "--man=no", unit});
        // The text must be empty as well, so a warning printed with exit code 0 still fails.
        QVERIFY2(verify.exitCode == 0 && verify.text.isEmpty(), verify.text.constData());
    }

    // systemd rates the unit's sandbox; the exposure it reports must stay at 2.5 or below.
    void unitIsHardened()
    {
        if (!installed("systemd-analyze"))
            QSKIP("systemd-analyze is not installed");
        // --offline=true rates the unit file at the given path instead of a unit loaded by a
        // running systemd.
        const Output security =
            runTool("systemd-analyze", {"security", "--offline=true", "--no-pager", unitOnExtractedPrograms()});
        const QRegularExpressionMatch level =
            QRegularExpression("Overall exposure level for vela-service\\.service: ([0-9.]+) ").match(security.text);
        QVERIFY2(level.hasMatch(), security.text.constData());
        qInfo("systemd-analyze security: exposure %s", qPrintable(level.captured(1)));
        QVERIFY2(level.captured(1).toDouble() <= 2.5, security.text.constData());
    }

    // Not even an informational tag; lintian does not want root, so as root it runs as nobody.
    void lintianSaysNothing_data()
    {
        QTest::addColumn<QString>("package");
        QTest::newRow("vela-service") << "vela-service";
        QTest::newRow("vela-hwsim") << "vela-hwsim";
    }

    void lintianSaysNothing()
    {
        QFETCH(QString, package);
        if (!installed("lintian"))
            QSKIP("lintian is not installed");
        // -E, -I and --pedantic add the experimental, informational and pedantic tags, which
        // lintian does not show by default.
        QStringList command{"lintian", "-E", "-I", "--pedantic", m_packages.value(package)};
        if (::geteuid() == 0) {
            // QTemporaryDir makes its directory for the owner alone. Another user needs the
            // execute bit to pass through it and the read bit on the package itself.
            QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ExeOther);
            const QString file = m_packages.value(package);
            QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadOther);
            // HOME is replaced because root's home directory is not open to the new user.
            command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + QDir::tempPath()}
                + command;
            command.prepend("setpriv");
        }
        // runTool takes the arguments by reference, so it sees the list without its first entry
        // whichever argument is evaluated first. Passing the list by value would make the order
        // matter.
        const Output lintian = runTool(command.takeFirst(), command);
        QString text = QString::fromUtf8(lintian.text);
#ifndef VELA_OPTIMIZED_BUILD
        // Fortified functions need an optimized build (scripts/package.sh makes one).
        text.remove(QRegularExpression("I: [a-z-]+: hardening-no-fortify-functions [^\\n]*\\n"));
#endif
        QVERIFY2(lintian.exitCode == 0 && text.isEmpty(), qPrintable(text));
    }

private:
    // The packaged unit, its ExecStart pointing at the extracted program.
    QString unitOnExtractedPrograms()
    {
        const QString root = extracted("vela-service");
        QFile packaged(root + "/lib/systemd/system/vela-service.service");
        if (!packaged.open(QIODevice::ReadOnly))
            return QString();
        QByteArray text = packaged.readAll();
        // Only the start of the path changes: /usr/bin/vela-service becomes the same path below
        // root, and any arguments after it stay. systemd-analyze verify looks for the program on
        // disk, where the package itself is not installed.
        text.replace("ExecStart=/usr/bin/", "ExecStart=" + QFile::encodeName(root) + "/usr/bin/");
        // The file keeps the unit's own name, because systemd-analyze takes the name from it and
        // unitIsHardened looks for vela-service.service in the report.
        QFile unit(m_dir.filePath("vela-service.service"));
        if (!unit.open(QIODevice::WriteOnly))
            return QString();
        unit.write(text);
        // The QFile destructor flushes and closes the unit on return, so the text is on disk
        // before a tool reads it.
        return unit.fileName();
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
VELA_TEST_MAIN(TestPackage)
#include "tst_package.moc"
