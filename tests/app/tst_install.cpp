// `cmake --install` into a temporary prefix: the program, its desktop part, the
// launcher beside it, the user guide, and the application menu's entry with its icon, which
// desktop-file-validate accepts.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class InstallTest : public QObject {
    Q_OBJECT
  private slots:
    void installsTheMenuEntryTheIconAndBothPrograms();
    void theCommandLineProgramLoadsNoDesktopLibrary();
};

void InstallTest::installsTheMenuEntryTheIconAndBothPrograms() {
    QTemporaryDir prefix;
    QProcess install;
    install.start(qEnvironmentVariable("MORROWKEEP_CMAKE"),
                  {"--install", qEnvironmentVariable("MORROWKEEP_BUILD_DIR"), "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    const QString root = prefix.path();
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
    const QImage png(hicolor + "64x64/apps/" + icon + ".png");
    QCOMPARE(png.size(), QSize(64, 64));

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

// A scheduled --backup-now starts in a fraction of the time when the loader
// has no widget, GUI or network library to map and relocate.
void InstallTest::theCommandLineProgramLoadsNoDesktopLibrary() {
    QProcess ldd;
    ldd.start("ldd", {qEnvironmentVariable("MORROWKEEP_BUILD_DIR") + "/bin/morrowkeep"});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY(libraries.contains("libQt6Core"));
    for (const char* desktop : {"libQt6Gui", "libQt6Widgets", "libQt6Network"})
        QVERIFY2(!libraries.contains(desktop), desktop);
}

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
