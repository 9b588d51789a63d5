// `cmake --install` into a temporary prefix: the program, its desktop part, the
// launcher beside it, the user guide, and the application menu's entry with its icon, which
// desktop-file-validate accepts. The installed copy, run from there, finds
// its own files: start at login runs the installed launcher and app, Help
// opens the installed guide.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/SingleInstance.h"
#include "tests/fixtures/FileText.h"

class InstallTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void installsTheMenuEntryTheIconAndBothPrograms();
    void installedCopyStartsAtLoginAndOpensItsGuide();
    void theCommandLineProgramLoadsNoDesktopLibrary();
    void installedCopyReadsMessagesThroughItsModule();

  private:
    QTemporaryDir prefix_;
};

void InstallTest::initTestCase() {
    QVERIFY(prefix_.isValid());
    QProcess install;
    install.start(qEnvironmentVariable("MORROWKEEP_CMAKE"),
                  {"--install", qEnvironmentVariable("MORROWKEEP_BUILD_DIR"), "--prefix", prefix_.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
}

void InstallTest::installsTheMenuEntryTheIconAndBothPrograms() {
    const QString root = prefix_.path();
    for (const char* program : {"/bin/morrowkeep", "/bin/morrowkeep-launcher"})
        QVERIFY2(QFileInfo(root + program).isExecutable(), program);
    for (const char* file :
         {"/share/morrowkeep/user-guide.html", "/share/morrowkeep/images/backup-folder-pane.png",
          "/share/morrowkeep/images/advanced-pane.png"})
        QVERIFY2(QFileInfo::exists(root + file), file);

    const QString entry = root + "/share/applications/org.morrowkeep.Morrowkeep.desktop";
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate is missing (scripts/install-deps)");
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    // The entry starts the installed program and names the installed icon.
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    QCOMPARE(desktop.value("Exec").toString(), QStringLiteral("morrowkeep"));
    const QString icon = desktop.value("Icon").toString();
    QCOMPARE(icon, QStringLiteral("org.morrowkeep.Morrowkeep"));
    const QString hicolor = root + "/share/icons/hicolor/";
    QFile svg(hicolor + "scalable/apps/" + icon + ".svg");
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QVERIFY(svg.readAll().contains("<svg"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage png(hicolor + QStringLiteral("%1x%1/apps/").arg(size) + icon + ".png");
        QCOMPARE(png.size(), QSize(size, size));
    }
    QProcess metainfo;
    metainfo.start("appstreamcli",
                   {"validate", "--no-net", root + "/share/metainfo/" + icon + ".metainfo.xml"});
    QVERIFY2(metainfo.waitForFinished(60000), "appstreamcli is missing (scripts/install-deps)");
    QVERIFY2(metainfo.exitCode() == 0, metainfo.readAllStandardOutput().constData());

    // The manual page names every option that --help lists.
    QProcess usage;
    usage.start(root + "/bin/morrowkeep", {"--help"});
    QVERIFY(usage.waitForFinished(30000));
    QProcess manual;
    manual.start("gzip", {"-dc", root + "/share/man/man1/morrowkeep.1.gz"});
    QVERIFY(manual.waitForFinished(30000));
    const QByteArray page = manual.readAllStandardOutput().replace("\\-", "-");
    QVERIFY(page.startsWith(".TH MORROWKEEP 1"));
    const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    for (const QRegularExpressionMatch& found :
         option.globalMatch(QString::fromUtf8(usage.readAllStandardOutput())))
        QVERIFY2(page.contains(found.captured().toUtf8()), qPrintable(found.captured()));

    QProcess version;
    version.start(root + "/bin/morrowkeep", {"--version"});
    QVERIFY(version.waitForFinished(30000));
    QVERIFY(version.readAllStandardOutput().startsWith("Morrowkeep "));

    // The installed program hands the tray application over to its installed
    // desktop part, in the same process.
    const QString desktopPart = root + "/libexec/morrowkeep/morrowkeep-desktop";
    QVERIFY(QFileInfo(desktopPart).isExecutable());
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(name, home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess tray;
    tray.setProcessEnvironment(environment);
    tray.start(root + "/bin/morrowkeep", {});
    QVERIFY(tray.waitForStarted(30000));
    // The process's name (readable although the process is not dumpable) is
    // the desktop part's, cut to 15 characters, once the hand-over happened.
    const auto processName = [&] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(tray.processId()));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(processName(), QByteArray("morrowkeep-desk"), 30000);
    QCOMPARE(tray.state(), QProcess::Running);
    tray.kill();
    tray.waitForFinished(30000);
}

// As a user of the installed copy meets it: a probe of the application
// controller, placed beside the installed desktop program, ticks Start
// Morrowkeep at login and chooses Help; the session then runs the autostart
// entry. A stand-in xdg-open on PATH records what it was asked to open.
void InstallTest::installedCopyStartsAtLoginAndOpensItsGuide() {
    const QString root = prefix_.path();
    const QString probe = root + "/libexec/morrowkeep/launch_probe";
    QVERIFY(QFile::copy(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/launch_probe", probe));
    QTemporaryDir home;
    const QString stubs = home.path() + "/stubs";
    const QString asked = home.path() + "/asked";
    QVERIFY(QDir().mkpath(stubs));
    QFile opener(stubs + "/xdg-open");
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(asked).toUtf8());
    opener.close();
    QVERIFY(opener.setPermissions(opener.permissions() | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("PATH", stubs + ":" + environment.value("PATH"));
    // Each run in a session of its own: what it leaves running is ended with
    // the test, pass or fail, and nothing else.
    struct EndSession {
        qint64 id = 0;
        ~EndSession() {
            if (id > 0) ::kill(-pid_t(id), SIGKILL);
        }
    } session;
    const auto run = [&](const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(program, arguments);
        session.id = process.processId();
        if (!process.waitForFinished(60000)) return QByteArray("did not end");
        if (out) *out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        return process.exitCode() == 0 && !err.contains("alert:")
                   ? QByteArray()
                   : err + " (exit code " + QByteArray::number(process.exitCode()) + ")";
    };

    // Start at login registers the installed launcher by its absolute path.
    QByteArray failure = run(probe, {"start-at-login"});
    QVERIFY2(failure.isEmpty(), failure.constData());
    QFile entry(home.path() + "/config/autostart/org.morrowkeep.MorrowkeepHelper.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString launcher = root + "/bin/morrowkeep-launcher";
    QVERIFY(entry.readAll().split('\n').contains("Exec=\"" + QFile::encodeName(launcher) + "\""));

    // At login the session runs it; it starts the installed Morrowkeep.
    failure = run(launcher, {});
    QVERIFY2(failure.isEmpty(), failure.constData());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(mk::SingleInstance::isRunning("org.morrowkeep.Morrowkeep"), 30000);
    // Its transaction log names it by process id, after the probe's launch.
    const auto logged = [&] {
        QFile log(home.path() + "/data/Morrowkeep/Documents/console.txt");
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    const QString launched = QStringLiteral("] didFinishLaunchingWithOptions");
    QTRY_COMPARE_WITH_TIMEOUT(logged().count(launched), 2, 30000);
    const QRegularExpression pidOf(
        QStringLiteral("Morrowkeep\\[(\\d+):\\d+\\] didFinishLaunchingWithOptions"));
    QRegularExpressionMatch match;
    for (const QRegularExpressionMatch& found : pidOf.globalMatch(logged())) match = found;
    QVERIFY2(match.hasMatch(), qPrintable(logged()));
    const pid_t pid = match.captured(1).toInt();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    QCOMPARE(comm.readAll().trimmed(), QByteArray("morrowkeep-desk"));
    QCOMPARE(::kill(pid, SIGTERM), 0);  // quits as a logout does
    QTRY_VERIFY_WITH_TIMEOUT(!mk::SingleInstance::isRunning("org.morrowkeep.Morrowkeep"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 30000);
    qunsetenv("XDG_RUNTIME_DIR");

    // Help opens the installed user guide.
    failure = run(probe, {"help"});
    QVERIFY2(failure.isEmpty(), failure.constData());
    QTRY_COMPARE(mk::test::fileText(asked), root + "/share/morrowkeep/user-guide.html");

    QByteArray usage;
    failure = run(root + "/bin/morrowkeep", {"--help"}, &usage);
    QVERIFY2(failure.isEmpty(), failure.constData());
    QVERIFY2(usage.contains("--backup-now"), usage.constData());
}

// A scheduled --backup-now starts in a fraction of the time when the loader
// has no widget or GUI library to map and relocate, nor GMime, Qt Network or
// libsecret: they load with the first message read, the first talk to
// Google's sign-in and the first call to the secret store (modules installed
// beside the desktop part), the last while the first connection is made.
void InstallTest::theCommandLineProgramLoadsNoDesktopLibrary() {
    QProcess ldd;
    ldd.start("ldd", {qEnvironmentVariable("MORROWKEEP_BUILD_DIR") + "/bin/morrowkeep"});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY(libraries.contains("libQt6Core"));
    for (const char* desktop : {"libQt6Gui", "libQt6Widgets", "libgmime", "libQt6Network", "libsecret"})
        QVERIFY2(!libraries.contains(desktop), desktop);
}

// The installed program reads messages with the MIME module installed beside
// it; without the module, indexing stops with the reason and resumes once it
// is back.
void InstallTest::installedCopyReadsMessagesThroughItsModule() {
    const QString root = prefix_.path();
    const QString module = root + "/libexec/morrowkeep/morrowkeep-mime.so";
    QVERIFY(QFileInfo::exists(module));
    for (const char* other :
         {"/libexec/morrowkeep/morrowkeep-http.so", "/libexec/morrowkeep/morrowkeep-secret.so"})
        QVERIFY2(QFileInfo::exists(root + other), other);
    QTemporaryDir home;
    const QString backup = home.path() + "/backup";
    const QString month = backup + "/Morrowkeep/someone@example.com/2021/03";
    QVERIFY(QDir().mkpath(month));
    QFile message(month + "/kumquat.eml");
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.write(
        "From: Grower <grower@example.com>\r\nTo: someone@example.com\r\n"
        "Subject: =?UTF-8?Q?Kumquats_=C3=A0_vendre?=\r\nDate: Tue, 2 Mar 2021 10:00:00 +0000\r\n"
        "Message-ID: <kumquat@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        QByteArray("A crate of ripe kumquats.\n").toBase64() + "\r\n");
    message.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(name, home.path());
    const auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(root + "/bin/morrowkeep", arguments);
        if (!process.waitForFinished(60000)) return -1;
        *out = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    };
    QByteArray output;
    QCOMPARE(run({"--set-backup-folder", backup}, &output), 0);

    const QString aside = module + ".aside";
    QVERIFY(QFile::rename(module, aside));
    QVERIFY(run({"--reindex"}, &output) != 0);
    QVERIFY2(output.contains("cannot be indexed") && output.contains("morrowkeep-mime"), output.constData());
    QVERIFY(QFile::rename(aside, module));

    QCOMPARE(run({"--search", "subject:vendre kumquats"}, &output), 0);
    QVERIFY2(output.contains("kumquat.eml") && output.contains("Kumquats \xc3\xa0 vendre"),
             output.constData());
}

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
