#include <signal.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/Interface.h"
#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/WindowController.h"
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "tests/stores/StderrCapture.h"

using namespace mk;

namespace {

// Counts what the application asks of its interface description.
class CountingInterface : public Interface {
  public:
    // Identifiers in the order they were asked for, repeats included, so comparing the whole list
    // shows both which windows were made and that none was made twice.
    QStringList made;
    WindowController* instantiateControllerWithIdentifier(const QString& id) override {
        made << id;
        return real.instantiateControllerWithIdentifier(id);
    }
    // Requests are passed on to the real description, so the tests get real windows whose
    // visibility and state they can check.
    MainInterface real;
};

// Records the payloads of one event for the life of the object.
struct EventRecorder : QObject {
    // One entry per post, in order, so the size tells how often the event was posted. Launch
    // resets the bus in its constructor, so a recorder is made after the Launch and before run().
    QVariantList payloads;
    explicit EventRecorder(const QString& name) {
        EventBus::defaultCenter().observe(name, this, [this](const QVariant& p) { payloads << p; });
    }
};

// One launch in this process: a fresh settings read and a fresh controller.
struct Launch {
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    CountingInterface storyboard;
    // Declared after the three objects it is built on, because members are destroyed in reverse
    // order: the delegate goes first, while they still exist.
    std::unique_ptr<AppDelegate> app;
    // The presenter's answer is scripted before the delegate exists, since the notice comes up
    // during run(). With the default, the suppression box is left unticked.
    explicit Launch(bool tickBox = false) {
        // The store and the bus are shared by the process, so without these resets a launch would
        // start with what the previous launch or test left in them.
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
        presenter.answer(1000, tickBox);
        app = std::make_unique<AppDelegate>(&storyboard, presenter, notifier);
    }
    // Kept apart from construction so that a test can attach an EventRecorder in between and catch
    // what is posted during startup.
    void run() {
        app->applicationWillFinishLaunching();
        app->applicationDidFinishLaunching();
    }
};

}  // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data is not a test
// itself: it supplies the rows for its namesake, which then runs once per row, with a new TempHome
// each time. A failed check returns from the slot at once, so the lines after it are skipped.
class LaunchTest : public QObject {
    Q_OBJECT
  private slots:
    void noticeShowsUntilBoxTicked();
    void statusLineRestored_data();
    void statusLineRestored();
    void hostOfTheLaunchWrittenNotStoredAsDefault();
    void windowsMadeOnceAndQuitPostsOnce();
    void minimisedWindowComesBack_data();
    void minimisedWindowComesBack();
    void helpThatCannotOpenSaysWhereItIs_data();
    void helpThatCannotOpenSaysWhereItIs();
    void twoLaunchesAppendToTheLog();
    void unopenableLogKeepsStandardError();
    void commandLineFailsWell_data();
    void commandLineFailsWell();
    void quitSignalQuitsAndCutOffRestoreIsSettled_data();
    void quitSignalQuitsAndCutOffRestoreIsSettled();
    void quitSignalDuringFirstNoticeEndsTheLaunch();
};

void LaunchTest::noticeShowsUntilBoxTicked() {
    // One home serves the three launches, so what one stores the next one reads. The inner blocks
    // destroy each launch before the next is built, as separate runs would be.
    test::TempHome home;
    {
        Launch first;
        first.run();
        QCOMPARE(first.presenter.shown.size(), 1);
        QCOMPARE(first.presenter.shown[0].messageText, QStringLiteral("Morrowkeep Information"));
        QVERIFY(first.presenter.shown[0].showsSuppressionButton);
        QVERIFY(first.presenter.shown[0].informativeText.startsWith(
            "Please note that Morrowkeep runs in the tray."));
        // Nothing was stored in this new home, so the notice itself set the 1. The 0 written below
        // must then survive the second and third launches.
        QCOMPARE(SettingsStore::standard().integerForKey(keys::NotificationEnabled), 1);
        // The box was left unticked, so the launch does not count as already run and the second
        // one shows the notice again.
        QVERIFY(!SettingsStore::standard().boolForKey(keys::AlreadyRun));
        SettingsStore::standard().setInteger(keys::NotificationEnabled, 0);  // user switched them off
    }
    {
        Launch second(/*tickBox=*/true);
        second.run();
        QCOMPARE(second.presenter.shown.size(), 1);
        // The notice turns notifications on only for a user who never chose.
        QCOMPARE(SettingsStore::standard().integerForKey(keys::NotificationEnabled), 0);
        // The ticked box is what stores the flag, and the flag is what keeps the third launch
        // silent.
        QVERIFY(SettingsStore::standard().boolForKey(keys::AlreadyRun));
    }
    Launch third;
    third.run();
    QCOMPARE(third.presenter.shown.size(), 0);
    QCOMPARE(SettingsStore::standard().integerForKey(keys::NotificationEnabled), 0);
}

// A stored state of 1 gives a checked item and 0 an unchecked one. The title and the posted action
// are the same text, except when nothing was ever stored: then the title is a prompt and the
// action is empty.
void LaunchTest::statusLineRestored_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("checked");
    QTest::addRow("never backed up") << QVariant() << 0 << "Please, open preference..."
                                     << "" << false;
    QTest::addRow("after a cancelled run") << QVariant("Last backup was unsuccessful, try again!") << 0
                                           << "Last backup was unsuccessful, try again!"
                                           << "Last backup was unsuccessful, try again!" << false;
    QTest::addRow("after a good run") << QVariant("Last backup:Dec 14 9.5") << 1 << "Last backup:Dec 14 9.5"
                                      << "Last backup:Dec 14 9.5" << true;
}

void LaunchTest::statusLineRestored() {
    QFETCH(QVariant, stored);
    QFETCH(int, storedState);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(bool, checked);
    test::TempHome home;
    {
        // A separate store on the same file, closed before Launch is built, so the launch finds
        // the values on disk as if an earlier run had left them. AlreadyRun keeps the first-run
        // notice out of the way.
        SettingsStore seed(paths::settingsFile());
        seed.setBool(keys::AlreadyRun, true);
        // The invalid QVariant of the first row means the key is left out altogether, which is not
        // the same as storing an empty text.
        if (stored.isValid()) seed.setObject(keys::LastBackUpTime, stored);
        seed.setInteger(keys::BackUpStatus, storedState);
    }
    Launch launch;
    EventRecorder status("BackupStatusChange");
    launch.run();
    QCOMPARE(launch.app->btnBackUpStatus()->text(), title);
    QCOMPARE(launch.app->btnBackUpStatus()->isChecked(), checked);
    QCOMPARE(status.payloads.size(), 1);
    // The whole map is compared, so an extra key in the payload would fail as well as a wrong
    // action.
    QCOMPARE(status.payloads[0].toMap(), (QVariantMap{{"action", action}}));
}

// The server is answered in one place (app_settings::imapHost()): a launch,
// even one pointed at another server by the environment, stores it as no default.
void LaunchTest::hostOfTheLaunchWrittenNotStoredAsDefault() {
    test::TempHome home;
    qputenv("MORROWKEEP_IMAP_HOST", "127.0.0.1:10993");
    {
        SettingsStore seed(paths::settingsFile());
        seed.setBool(keys::AlreadyRun, true);
        // The old entry has a port as well, so the comparison below can tell replacing from
        // merging: a merged dictionary would still hold port 1.
        seed.setObject(keys::hostInfoDictionary, QVariantMap{{"hostname", "old.example"}, {"port", 1}});
    }
    Launch launch;
    launch.run();
    // Removed before the checks, because a failing check returns from the function and would leave
    // the variable set for the tests that follow.
    qunsetenv("MORROWKEEP_IMAP_HOST");
    // The host of this launch replaces whatever was stored under the key.
    QCOMPARE(SettingsStore::standard().dictionaryForKey(keys::hostInfoDictionary),
             (QVariantMap{{"hostname", "127.0.0.1:10993"}}));
    QCOMPARE(SettingsStore::standard().stringForKey(keys::HostName), QStringLiteral("imap.gmail.com"));
    // The file is read directly because the store also answers with defaults: it gives
    // imap.gmail.com for HostName although the file holds no such key.
    const QVariantMap file = plist::read(paths::settingsFile()).value.toMap();
    // Shows that the file was really read. An unreadable file would give an empty map, and the
    // next check would pass on that for the wrong reason.
    QVERIFY(file.value(QStringLiteral("AlreadyRun")).toBool());
    QVERIFY(!file.contains(QStringLiteral("HostName")));
}

void LaunchTest::windowsMadeOnceAndQuitPostsOnce() {
    test::TempHome home;
    QList<QUrl> opened;
    // The lambda refers to the local list, so it must not stay installed after this function ends.
    setUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    Launch launch(true);
    EventRecorder quit("RestoreBeforeQuit");
    launch.run();
    QCOMPARE(launch.storyboard.made, QStringList{"PrefrenceWindow"});  // prepared, not shown
    QVERIFY(!launch.app->mainWindow()->window()->isVisible());
    // Both windows are asked for twice, yet the list below grows by one entry: the preference
    // window was prepared at launch and the utility window is made at its first request.
    launch.app->openPreference();
    launch.app->openPreference();
    launch.app->openUtility();
    launch.app->openUtility();
    QCOMPARE(launch.storyboard.made, (QStringList{"PrefrenceWindow", "UtilityWindowConrtoller"}));
    QVERIFY(launch.app->mainWindow()->window()->isVisible());
    launch.app->mainWindow()->window()->hide();
    QVERIFY(launch.app->applicationShouldHandleReopen());
    QVERIFY(launch.app->mainWindow()->window()->isVisible());

    launch.app->getHelp();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened[0].isLocalFile());
    QVERIFY(opened[0].path().endsWith("user-guide.html"));
    // Nothing on the desktop opens it: the user is told instead of left waiting.
    setUrlOpener([](const QUrl&) { return false; });
    // The first-run notice is already in the list, so the alert is counted from here and not from
    // zero.
    const qsizetype alerts = launch.presenter.shown.size();
    launch.app->getHelp();
    QCOMPARE(launch.presenter.shown.size(), alerts + 1);
    QCOMPARE(launch.presenter.shown.last().messageText, QStringLiteral("The user guide could not be opened"));
    QVERIFY(launch.presenter.shown.last().informativeText.contains("user-guide.html"));
    // The opener is process-wide. The later help test needs this replacement gone, as it expects a
    // real xdg-open to be looked up on PATH.
    setUrlOpener(nullptr);

    // Quitting passes through two calls, and the event must be posted by one of them alone, so the
    // count is taken after both.
    launch.app->quitMorrowkeep();
    launch.app->applicationWillTerminate();  // what the application's shutdown calls next
    QCOMPARE(quit.payloads.size(), 1);
}

// A second start, the tray's Preferences... and the login launcher bring
// back a window the user minimised.
void LaunchTest::minimisedWindowComesBack_data() {
    QTest::addColumn<QString>("how");
    QTest::addRow("second start") << "second start";
    QTest::addRow("Preferences... in the tray") << "menu";
    QTest::addRow("login launcher") << "launcher";
}

void LaunchTest::minimisedWindowComesBack() {
    QFETCH(QString, how);
    test::TempHome home;
    QTemporaryDir runtime;  // the single-instance name, shared with no other test
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Set before the instances are made, and inherited by the launcher process, so both sides look
    // for the name in the same private folder.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    Launch launch(true);
    launch.run();
    SingleInstance instance(app_settings::appId());
    // The name has to be held before the second start. Otherwise the second instance would get it
    // and nobody would be asked to reopen.
    QVERIFY(instance.claim());
    launch.app->listenForReopen(instance);
    launch.app->openPreference();
    QWidget* window = launch.app->mainWindow()->window();
    window->showMinimized();
    // Makes sure the window really was minimised; if it were not, the final check would pass
    // without anything having brought it back.
    QVERIFY(window->windowState() & Qt::WindowMinimized);

    if (how == "second start") {
        SingleInstance second(app_settings::appId());
        // The failed claim is itself the request: nothing else is called on the second instance,
        // yet the first one's window must come back.
        QVERIFY(!second.claim());
    } else if (how == "menu") {
        launch.app->openPreference();
    } else {
        QProcess launcher;
        launcher.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep-launcher", {});
        QVERIFY(launcher.waitForFinished(30000));
        QCOMPARE(launcher.exitCode(), 0);
    }
    // A request from another instance arrives through the event loop, so the check is repeated
    // while events are processed. In the menu row it can hold at once.
    QTRY_VERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// Help with the desktop's real opener on PATH: one that opens, one that
// fails with complaints of its own, none at all.
void LaunchTest::helpThatCannotOpenSaysWhereItIs_data() {
    QTest::addColumn<int>("openerStatus");  // -1: no xdg-open on PATH
    QTest::addColumn<bool>("told");
    QTest::addRow("opened") << 0 << false;
    QTest::addRow("opener fails") << 3 << true;
    QTest::addRow("no opener") << -1 << true;
}

void LaunchTest::helpThatCannotOpenSaysWhereItIs() {
    QFETCH(int, openerStatus);
    QFETCH(bool, told);
    test::TempHome home;
    const QString bin = home.path() + "/bin";
    QVERIFY(QDir().mkpath(bin));
    const QString asked = home.path() + "/asked";
    // With -1 no stub is written, and the empty folder then stands for a desktop without an
    // opener.
    if (openerStatus >= 0) {
        QFile stub(bin + "/xdg-open");
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // The stub records its first argument, complains on standard error and exits with the
        // row's status. Only a percent sign followed by a digit is replaced by arg(), so the %s of
        // printf stays: status 3 gives a last line of "exit 3".
        stub.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n"
                                  "echo 'xdg-open: no method available for opening' >&2\nexit %2\n")
                       .arg(asked)
                       .arg(openerStatus)
                       .toUtf8());
        // Closed before use so that the script is fully on disk, and because Linux refuses to run
        // a file that is still open for writing.
        stub.close();
        QVERIFY(stub.setPermissions(stub.permissions() | QFile::ExeOwner));
    }
    const QByteArray oldPath = qgetenv("PATH");
    // PATH is replaced, not extended, so the desktop's own xdg-open cannot be found. The stub
    // still works because it names /bin/sh in full and uses shell built-ins only.
    qputenv("PATH", bin.toUtf8());
    Launch launch(true);
    launch.run();
    const qsizetype alerts = launch.presenter.shown.size();
    // Started after run(), so startup messages are not in the captured text.
    test::StderrCapture logged;
    launch.app->getHelp();
    const QString guide = app_settings::helpPage().toLocalFile();
    if (openerStatus >= 0) {
        // The opener is a process of its own, so its file may appear a little later. The content
        // must be the plain local path, not a file URL.
        QTRY_COMPARE(test::fileText(asked), guide);
    }
    if (told) {
        QTRY_COMPARE(launch.presenter.shown.size(), alerts + 1);
        QCOMPARE(launch.presenter.shown.last().messageText,
                 QStringLiteral("The user guide could not be opened"));
        QVERIFY(launch.presenter.shown.last().informativeText.startsWith(guide + ": "));
    }
    qputenv("PATH", oldPath);
    // Checked for every row: for the opened row this is what shows that no alert came up.
    QCOMPARE(launch.presenter.shown.size(), alerts + (told ? 1 : 0));
    // One log line, never the opener's own words.
    const QByteArray text = logged.text();
    QCOMPARE(text.count("The user guide could not be opened"), told ? 1 : 0);
    QVERIFY(!text.contains("no method available"));
}

void LaunchTest::twoLaunchesAppendToTheLog() {
    test::TempHome home;
    const QString probe = qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/launch_probe";
    for (int i = 0; i < 2; ++i) {
        QProcess p;
        p.start(probe, {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
    }
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Trimming drops the last newline, which would otherwise give an empty last element and break
    // the check on lines.last().
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QList<QByteArray> launches;
    for (const QByteArray& line : lines)
        if (line.endsWith("] didFinishLaunchingWithOptions")) launches << line;
    QCOMPARE(launches.size(), 2);
    // The second launch's line comes last, so the file was added to and nothing was logged after
    // startup.
    QVERIFY(lines.last().endsWith("didFinishLaunchingWithOptions"));
}

void LaunchTest::unopenableLogKeepsStandardError() {
    test::TempHome home;
    // A folder cannot be opened for writing whatever the user's rights, so this works even where
    // the tests run as root, which file permissions would not stop.
    QVERIFY(QDir().mkpath(Logger::logFilePath()));  // a folder where the log file should be
    QProcess p;
    p.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/launch_probe", {});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("cannot be opened"), err.constData());
    // The message that would have gone to the file still reaches standard error, after the
    // complaint about the log.
    QVERIFY(err.contains("] didFinishLaunchingWithOptions"));
}

// The real binary, as a user at a terminal meets it: what it says first and
// how it exits, never an abort inside Qt.
void LaunchTest::commandLineFailsWell_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");  // NAME=value to set; NAME= to remove
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");  // of standard error
    QTest::addColumn<bool>("usage");         // a pointer to --help follows

    // No DISPLAY: with one and no session bus, the secret store would wait on a prompt.
    const QStringList desktop{"QT_QPA_PLATFORM=offscreen", "DISPLAY="};
    const QStringList noDisplay{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    QTest::addRow("unknown option") << QStringList{"--frobnicate"} << desktop << QByteArray() << 2
                                    << "morrowkeep: unknown option --frobnicate" << true;
    QTest::addRow("unknown single-dash option")
        << QStringList{"-x"} << desktop << QByteArray() << 2 << "morrowkeep: unknown option -x" << true;
    QTest::addRow("stray word") << QStringList{"foo"} << desktop << QByteArray() << 2
                                << "morrowkeep: unexpected argument foo" << true;
    QTest::addRow("stray word after a command")
        << QStringList{"--backup-now", "now"} << desktop << QByteArray() << 2
        << "morrowkeep: unexpected argument now" << true;
    QTest::addRow("two commands") << QStringList{"--backup-now", "--verify"} << desktop << QByteArray() << 2
                                  << "morrowkeep: --backup-now and --verify cannot be used together" << true;
    QTest::addRow("missing value") << QStringList{"--set-backup-folder"} << desktop << QByteArray() << 2
                                   << "morrowkeep: --set-backup-folder needs an argument" << true;
    QTest::addRow("--oauth without --add-account")
        << QStringList{"--backup-now", "--oauth"} << desktop << QByteArray() << 2
        << "morrowkeep: --oauth goes with --add-account ADDRESS" << true;
    QTest::addRow("Qt's option without its value") << QStringList{"-platform"} << desktop << QByteArray() << 2
                                                   << "morrowkeep: unknown option -platform" << true;
    QTest::addRow("no display") << QStringList() << noDisplay << QByteArray() << 1
                                << "morrowkeep: no display to show the tray and windows on (DISPLAY and "
                                   "WAYLAND_DISPLAY are not set)."
                                << false;
    // An option that belongs to Qt must not be reported as unknown, so this row gets as far as the
    // missing display.
    QTest::addRow("no display, Qt's -style option")
        << QStringList{"-style", "fusion"} << noDisplay << QByteArray() << 1
        << "morrowkeep: no display to show the tray and windows "
           "on (DISPLAY and WAYLAND_DISPLAY are not set)."
        << false;
    // Here a display is named but cannot be reached, so the message must differ from the one for
    // unset variables.
    QTest::addRow("a display that is not there")
        << QStringList() << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:97531", "WAYLAND_DISPLAY="}
        << QByteArray() << 1 << "morrowkeep: the desktop could not be reached." << false;
    QTest::addRow("no account") << QStringList{"--backup-now"} << desktop << QByteArray() << 1
                                << "morrowkeep: no account is set up; add one with: morrowkeep --add-account "
                                   "ADDRESS"
                                << false;
    // The account from the setup takes the command past the previous row's error, which shows that
    // the account is checked before the folder.
    QTest::addRow("no backup folder")
        << QStringList{"--backup-now"} << desktop << QByteArray("account") << 1
        << "morrowkeep: no backup folder is set; choose one with: morrowkeep --set-backup-folder PATH"
        << false;
}

void LaunchTest::commandLineFailsWell() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QFETCH(bool, usage);
    test::TempHome home;
    // Listed without a password, so no secret store is needed.
    if (setup == "account")
        QVERIFY(
            account_list::writeArrayToPlist({{"someone@example.com", true, QString(), QString()}}).written);
    // Taken after TempHome is in place, so that what it set in the environment also reaches the
    // child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : environment) {
        // The value is everything after the first equals sign. "DISPLAY=:97531" gives the name
        // DISPLAY and the value ":97531", while "DISPLAY=" gives an empty value and so removes the
        // variable.
        const QString name = setting.section('=', 0, 0), value = setting.section('=', 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep", arguments);
    // Standard input ends at once, so a child that tried to read an answer would get end of file
    // instead of waiting until the time limit.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Checked before the exit code, which means nothing if the process crashed. An abort inside Qt
    // would show up here.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(err));
    // Qt may have said which display it tried; our own first word follows.
    QStringList lines = err.split('\n');
    while (!lines.isEmpty() && !lines.first().startsWith("morrowkeep")) lines.removeFirst();
    // The loop above may have removed every line, and first() must not be called on an empty list.
    QVERIFY2(!lines.isEmpty(), qPrintable(err));
    QCOMPARE(lines.first(), firstLine);
    // Every line of the error is marked as ours.
    for (const QString& line : lines)
        QVERIFY2(line.isEmpty() || line.startsWith("morrowkeep: "), qPrintable(err));
    QCOMPARE(lines.contains("morrowkeep: morrowkeep --help lists the options"), usage);
    // A rejected command line writes its complaint to standard error alone, so a script reading
    // the output gets nothing.
    if (exitCode == 2) QCOMPARE(p.readAllStandardOutput(), QByteArray());
    // Qt's own message for a platform plugin that cannot start advises reinstalling the
    // application, and it comes just before Qt aborts.
    QVERIFY2(!err.contains("Reinstalling"), qPrintable(err));
}

void LaunchTest::quitSignalQuitsAndCutOffRestoreIsSettled_data() {
    QTest::addColumn<int>("signal");
    QTest::addRow("logout") << int(SIGHUP);
    QTest::addRow("kill") << int(SIGTERM);
    QTest::addRow("Ctrl-C") << int(SIGINT);
}

// The real tray app, started after a process that was cut off during a
// restore: the restore is recorded as interrupted (Resume is offered), and a
// quit signal ends the app as its Quit command does.
void LaunchTest::quitSignalQuitsAndCutOffRestoreIsSettled() {
    QFETCH(int, signal);
    test::TempHome home;
    {
        // The standard store may still belong to an earlier test's home, so it is reset before the
        // state of the cut-off process is written through it.
        SettingsStore::resetStandard();
        SettingsStore& settings = SettingsStore::standard();
        settings.setBool(keys::AlreadyRun, true);
        // A flag still set at startup is the sign of a cut-off restore: a process that finished
        // its restore would have cleared it.
        settings.setBool(keys::RestoreRunning, true);
        settings.setObject(
            keys::RunningRestore,
            QVariantMap{{"Emailid", "alice@example.com"},
                        {"FilePath", home.path() + "/Backups"},
                        {"SnapshotPath", home.path() + "/Backups/SnapShot/alice@example.com"}});
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", home.path());  // this instance's own, beside any other
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep", {});
    // Opens the log anew on each call, since the app is writing to it meanwhile. Before the file
    // exists the result is empty, and the wait below goes on.
    auto logged = [] {
        QFile log(Logger::logFilePath());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    // The signal must not be sent sooner: a process that has not yet set up its handling would be
    // killed by the default action, and the exit would not count as normal.
    QVERIFY(QTest::qWaitFor([&] { return logged().contains("didFinishLaunchingWithOptions"); }, 30000));
    ::kill(pid_t(app.processId()), signal);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    QVERIFY(logged().contains("The restore of alice@example.com was cut off"));
    // The app changed the file from another process, while this process still holds the values it
    // wrote itself. Dropping them forces a new read.
    SettingsStore::resetStandard();
    SettingsStore& settings = SettingsStore::standard();
    QVERIFY(settings.boolForKey(keys::Interrupted));
    // The record has moved from running to interrupted, so the next start will not settle the same
    // restore again.
    QVERIFY(!settings.boolForKey(keys::RestoreRunning));
    QCOMPARE(settings.dictionaryForKey(keys::InterruptedRestore).value("Emailid").toString(),
             QStringLiteral("alice@example.com"));
}

// The first launch shows its notice before the event loop runs; a logout then
// ends the app instead of leaving it waiting behind the notice for good.
void LaunchTest::quitSignalDuringFirstNoticeEndsTheLaunch() {
    // Nothing is seeded here: without AlreadyRun in the settings, the launch stops at its first
    // notice.
    test::TempHome home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", home.path());
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep", {});
    // Notifications are switched on as the notice is shown.
    QVERIFY(QTest::qWaitFor(
        [] { return SettingsStore(paths::settingsFile()).objectForKey(keys::NotificationEnabled).isValid(); },
        30000));
    ::kill(pid_t(app.processId()), SIGHUP);
    // Nobody answers the notice, so the process ends within the limit only if the signal gets
    // through while the notice is still up.
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

// The in-process tests make real widgets, so this main has to create an application object that
// supports them.
QTEST_MAIN(LaunchTest)
#include "tst_launch.moc"
