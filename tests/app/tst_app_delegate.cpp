// The tray application as a user meets it, offscreen: the backup commands
// (the menu's run is watched, the schedule's nobody may be there to answer),
// what a run shows in the tray, and the desktop without a tray.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/Interface.h"
#include "app/StatusIcon.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/widgets/WindowController.h"
#include "search/SearchIndex.h"
#include "searchui/SearchCatchUp.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedImapServer.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

// Drives one AppDelegate at a time through real backup runs and reads back what the user would
// see: tooltip, icon, notifications, alerts and status line. App performs the launch with a
// scripted presenter and a recording notifier, account() points its controller at a test server,
// and backUp() starts a run and turns the event loop until runEnded. The settings store, the
// shared index and the event bus belong to the whole process, so App resets them before a launch
// and again afterwards, and two Apps must not live at once. Tests declare the server before the
// App, because the accounts provider keeps a reference to it.
Q_DECLARE_METATYPE(mk::BackupTrigger)

namespace {

// One launch of the application controller in this process, in a fresh home.
struct App {
    // Declared first so that the home is set up before any other member and outlives them all.
    test::TempHome home;
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    MainInterface storyboard;
    // Built by the constructor body rather than as a plain member, since the settings file and the
    // process-wide state must be prepared before the delegate exists.
    std::unique_ptr<AppDelegate> app;
    // Context object for the tests' observers and signal connections.
    QObject listener;
    QStringList quits;  // one entry per "RestoreBeforeQuit"

    // `settings`: the settings file's bytes as the launch finds them (none when empty).
    explicit App(bool withWindows = false, const QByteArray& settings = {}) {
        // The file has to be in place before the store is first used below, or the launch would
        // not meet these bytes.
        if (!settings.isEmpty()) {
            QDir().mkpath(QFileInfo(paths::settingsFile()).absolutePath());
            QFile file(paths::settingsFile());
            if (file.open(QIODevice::WriteOnly)) file.write(settings);
        }
        // Drops what an earlier test in this process left behind; the two settings written next
        // then go to this home's store.
        SettingsStore::resetStandard();
        SharedIndex::resetSharedInstance();
        EventBus::defaultCenter().reset();
        // Keeps the first-run notice away, so that a test can expect no alert at all after a plain
        // launch.
        SettingsStore::standard().setBool(mk::keys::AlreadyRun, true);
        SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, 1);
        app = std::make_unique<AppDelegate>(withWindows ? &storyboard : nullptr, presenter, notifier);
        app->applicationWillFinishLaunching();
        app->applicationDidFinishLaunching();
        // Registered after the launch, so quits counts only what is posted from here on.
        EventBus::defaultCenter().observe("RestoreBeforeQuit", &listener,
                                          [this](const QVariant&) { quits << "quit"; });
    }
    ~App() {
        // The delegate goes first, while the presenter, notifier and storyboard it was given still
        // exist. The shared state is reset only after it can no longer use it.
        app.reset();
        Logger::shared().restoreStdErr();
        SharedIndex::resetSharedInstance();
        EventBus::defaultCenter().reset();
        SettingsStore::resetStandard();
    }

    // Backs up `server`'s INBOX for its user with `password`, into a folder of the home.
    template <class Server>
    void account(const Server& server, const QString& password) {
        // May be called again on the same App: the new providers replace the old ones, which is
        // how a test corrects a wrong password between two runs.
        SettingsStore::standard().setString(mk::keys::HostName, server.hostAndPort());
        BackupController& run = app->backupController();
        // The server is captured by reference and must outlive every run; the password is copied,
        // so a temporary string will do.
        run.setAccountsProvider([&server, password] {
            return QList<BackupAccount>{{server.user(), password, true}};
        });
        // The same answer for whichever account is asked about: INBOX alone.
        run.setFolderArrayProvider(
            [](const QString&) { return std::optional<QStringList>(QStringList{"INBOX"}); });
        run.setCancelFinishDelay(std::chrono::milliseconds(50));
        const QString folder = home.path() + "/Backups";
        QDir().mkpath(folder);
        backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(folder)});
        SettingsStore::standard().setString(mk::keys::BackUpFilePath, folder);
    }

    // Starts a run the way `trigger` does and waits for its end.
    bool backUp(BackupTrigger trigger) {
        // The spy is set up before the start, because a run that is refused can end before the
        // starting call returns.
        QSignalSpy ended(&app->backupController(), &BackupController::runEnded);
        if (trigger == BackupTrigger::User)
            app->getBackUpNow();
        else
            EventBus::defaultCenter().post("BackupNow");
        // QSignalSpy::wait() waits for a further emission, so a run that has already ended must
        // skip it or the call would sit out the full minute. A timeout also returns false; tests
        // that expect a failure therefore check its cause, or that it was cancelled or
        // interrupted, as well.
        if (ended.isEmpty() && !ended.wait(60000)) return false;
        return ended.first().at(0).toBool();
    }

    QString toolTip() const { return app->statusBarItem()->toolTip(); }
    // Filters the recorded notifications by their opening words, so "Backup cancelled" and "Backup
    // complete" texts are not counted.
    QStringList failures() const { return notifier.texts.filter(QRegularExpression("^Backup failed")); }
};

// QIcon has no equality operator, so icons are compared by their pixels at one fixed size.
QImage face(const QIcon& icon) { return icon.pixmap(22, 22).toImage(); }

// Numbers the messages from 1, so messages(2) holds messages 1 and 2, and a count of 0 gives an
// empty list.
QList<DovecotServer::Message> messages(int count) {
    QList<DovecotServer::Message> list;
    for (int n = 1; n <= count; ++n) list << DovecotServer::message(n);
    return list;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is no test
// itself: it fills the table of the test it is named after, which then runs once for each row and
// reads its values with QFETCH.
class AppDelegateTest : public QObject {
    Q_OBJECT
  private slots:
    void scheduleNeverWaitsOnADialog();
    void damagedSettingsAreToldInAnAlert();
    void failedRunIsToldOnceWithItsCause_data();
    void failedRunIsToldOnceWithItsCause();
    void cancelledRunIsNotAFailure_data();
    void cancelledRunIsNotAFailure();
    void tooltipCountsMoveDuringARun();
    void withoutTray_data();
    void withoutTray();
    void interruptedRunTriesAgainByItself_data();
    void interruptedRunTriesAgainByItself();
    void searchIndexCatchesUpAfterLaunch();
};

void AppDelegateTest::scheduleNeverWaitsOnADialog() {
    App app;
    // No account: the schedule's run fails with its reason and asks nothing.
    EventBus::defaultCenter().post("BackupNow");
    // The event loop has not turned since the post, so the refusal must be complete by the time
    // post() returns. An empty list also shows that the launch itself raised no alert.
    QVERIFY(app.presenter.shown.isEmpty());
    QCOMPARE(app.notifier.texts.last(), QStringLiteral("Backup failed: there is no account to back up"));

    // The menu's run is watched: the user is told in an alert.
    app.app->getBackUpNow();
    // Exactly one alert in total: the schedule's attempt before it added none.
    QCOMPARE(app.presenter.shown.size(), 1);
    QCOMPARE(app.presenter.shown[0].messageText, QStringLiteral("You must add an account for backup "));
}

void AppDelegateTest::damagedSettingsAreToldInAnAlert() {
    // The length is given because the bytes begin with a zero. Without it the constructor would
    // stop there and yield an empty array, for which App writes no settings file.
    App app(false, QByteArray("\x00\x01not a plist at all", 19));
    QCOMPARE(app.presenter.shown.size(), 1);
    QCOMPARE(app.presenter.shown[0].messageText, QStringLiteral("Your settings could not be read"));
    // The suffix after "damaged-" varies, so the kept copy is found by pattern, and its real name
    // is then looked for in the alert.
    const QStringList aside =
        QDir(QFileInfo(paths::settingsFile()).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"});
    QCOMPARE(aside.size(), 1);
    QVERIFY2(app.presenter.shown[0].informativeText.contains(
                 "It was kept as " + QFileInfo(paths::settingsFile()).absolutePath() + "/" + aside.first()),
             qPrintable(app.presenter.shown[0].informativeText));
}

void AppDelegateTest::failedRunIsToldOnceWithItsCause_data() {
    // A column of this type needs the metatype declaration at the top.
    QTest::addColumn<BackupTrigger>("trigger");
    QTest::addRow("started from the menu") << BackupTrigger::User;
    QTest::addRow("started by the schedule") << BackupTrigger::Unattended;
}

// Whoever started it, a failed run posts one "Backup failed" notification with
// its first cause, and the tooltip keeps that cause until the next run.
void AppDelegateTest::failedRunIsToldOnceWithItsCause() {
    QFETCH(BackupTrigger, trigger);
    DovecotServer server;
    server.seed("INBOX", messages(2));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    App app;
    app.account(server, "not the password");

    QVERIFY(!app.backUp(trigger));
    const QString cause = app.app->backupController().lastFailure();
    QVERIFY(!cause.isEmpty());
    // Comparing the whole list checks the text and the count together: a second notification for
    // the same failure would break it.
    QCOMPARE(app.failures(), QStringList{"Backup failed: " + cause});
    QVERIFY2(app.toolTip().contains("Backup failed: " + cause), qPrintable(app.toolTip()));
    QCOMPARE(face(app.app->statusBarItem()->icon()), face(statusIcon(false)));

    // Same launch, now with the right password, so the next run has to clear what the failed one
    // left in the tooltip.
    app.account(server, server.password());
    QVERIFY(app.backUp(trigger));
    QVERIFY2(!app.toolTip().contains(cause), qPrintable(app.toolTip()));
    QVERIFY2(app.toolTip().contains("Backup complete: 2 new messages"), qPrintable(app.toolTip()));
    // Still the one from the first run; the successful run added no failure.
    QCOMPARE(app.failures().size(), 1);
}

void AppDelegateTest::cancelledRunIsNotAFailure_data() {
    QTest::addColumn<bool>("quit");
    QTest::addRow("cancel answered Yes") << false;
    QTest::addRow("the application quits") << true;
}

void AppDelegateTest::cancelledRunIsNotAFailure() {
    QFETCH(bool, quit);
    DovecotServer server;
    // Enough messages that the run is still going when the cancel reaches it.
    server.seed("INBOX", messages(300));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    App app;
    app.account(server, server.password());
    // Once the run is under way, the user chooses the backup command again
    // and answers "Yes", or quits the application (the Quit command, a logout).
    bool asked = false;
    QObject::connect(&app.app->backupController(), &BackupController::status, &app.listener,
                     [&](const RunStatus& s) {
                         // Acts on the first progress report only; later ones must not cancel or
                         // quit a second time.
                         if (asked || s.phase != RunPhase::Progress) return;
                         asked = true;
                         // Deferred to the next turn of the event loop, so that the run is not
                         // cancelled from inside its own status signal.
                         QTimer::singleShot(0, &app.listener, [&] {
                             if (quit) {
                                 app.app->applicationWillTerminate();
                                 return;
                             }
                             // The answer is queued first, since the command on the next line asks
                             // its question and needs the reply at hand.
                             app.presenter.answer(1000);
                             app.app->getBackUpNow();
                         });
                     });

    QVERIFY(!app.backUp(BackupTrigger::User));
    // Rules out a run that failed before it reported any progress, which would also have returned
    // false.
    QVERIFY(asked);
    QVERIFY(app.app->backupController().lastRunCancelled());
    QVERIFY(app.failures().isEmpty());
    QCOMPARE(app.notifier.texts.last(), QStringLiteral("Backup cancelled"));
    QVERIFY2(app.toolTip().endsWith("\nBackup cancelled"), qPrintable(app.toolTip()));
    QCOMPARE(SettingsStore::standard().integerForKey(mk::keys::BackUpStatus), 0);
    // Only the quitting row may announce a quit, and only once; answering Yes leaves the
    // application running.
    QCOMPARE(app.quits.size(), quit ? 1 : 0);
}

// The tooltip follows the folder in hand and the run's new messages, with the
// busy face on.
void AppDelegateTest::tooltipCountsMoveDuringARun() {
    DovecotServer server;
    server.seed("INBOX", messages(40));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    App app;
    app.account(server, server.password());
    QStringList tips;
    // Starts true and is combined with each report, so one report under the idle icon is enough to
    // turn it false for good.
    bool busy = true;
    QObject::connect(&app.app->backupController(), &BackupController::status, &app.listener,
                     [&](const RunStatus& s) {
                         if (s.phase != RunPhase::Progress) return;
                         // Read inside the signal, so the delegate must have updated the tooltip
                         // before this slot runs. Qt calls directly connected slots in the order
                         // they were connected.
                         tips << app.toolTip();
                         busy = busy && face(app.app->statusBarItem()->icon()) == face(statusIcon(true));
                     });

    QVERIFY(app.backUp(BackupTrigger::User));
    QVERIFY(busy);
    for (const QString& tip : tips)
        QVERIFY2(tip.startsWith("Morrowkeep\nBacking up " + server.user() + "\n"), qPrintable(tip));
    // The run also takes the server's other folders, after INBOX; they are empty.
    const QStringList inbox = tips.filter(QRegularExpression("\nINBOX: "));
    QVERIFY(inbox.size() >= 2);
    // On a list, startsWith compares the first element: the very first report of the run is
    // already INBOX's.
    QVERIFY(tips.startsWith(inbox.first()));
    QVERIFY2(inbox.first().endsWith("INBOX: 0 of 40, 0 new messages"), qPrintable(inbox.first()));
    QVERIFY2(inbox.last().endsWith("INBOX: 40 of 40, 40 new messages"), qPrintable(inbox.last()));
    // The two counts have different scopes. The last folder is empty and shows 0 of 0, while the
    // new messages are those of the whole run and stay at 40.
    QVERIFY2(tips.last().endsWith(": 0 of 0, 40 new messages"), qPrintable(tips.last()));
    const QRegularExpression counts("INBOX: (\\d+) of 40, (\\d+) new messages$");
    // Below any real count, so the opening report of 0 passes. Equal neighbours are accepted; only
    // a step back, such as 12 after 15, fails.
    int lastDone = -1;
    for (const QString& tip : inbox) {
        const QRegularExpressionMatch m = counts.match(tip);
        QVERIFY(m.hasMatch());
        QVERIFY(m.captured(1).toInt() >= lastDone);
        lastDone = m.captured(1).toInt();
    }
    QCOMPARE(face(app.app->statusBarItem()->icon()), face(statusIcon(false)));
    // The status line still shows the last backup.
    QVERIFY(app.app->btnBackUpStatus()->text().startsWith("Last backup:"));
}

void AppDelegateTest::withoutTray_data() {
    QTest::addColumn<bool>("scheduleOn");
    QTest::addRow("no schedule: closing quits") << false;
    QTest::addRow("schedule on: keeps running and says so once") << true;
}

void AppDelegateTest::withoutTray() {
    QFETCH(bool, scheduleOn);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has no tray
    // The storyboard is needed here because without a tray the main window is the way in.
    App app(/*withWindows=*/true);
    SettingsStore::standard().setBool(mk::keys::ScheduleOn, scheduleOn);
    // The process id keeps the name apart from other test processes running at the same time.
    const QString name = QStringLiteral("org.morrowkeep.test.%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(first.claim());
    app.app->listenForReopen(first);

    app.app->showStatusItem();
    QVERIFY(!app.app->hasTray());
    auto* window = qobject_cast<QMainWindow*>(app.app->mainWindow()->window());
    QVERIFY(window && window->isVisible());
    // The status menu's commands are in the window's menu bar.
    QStringList commands;
    // Walks the menus from left to right and each from top to bottom, so the comparison below also
    // fixes the order of the commands. Separators carry no command and are skipped.
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) commands << item->objectName();
    QCOMPARE(commands, (QStringList{"btnBackUpNow", "btnBackUpStatus", "openUtility", "openSearch",
                                    "quitMorrowkeep", "getHelp"}));

    // The second round closes the reopened window. The notification list must still hold its
    // single entry then, which is what proves that the message is given once.
    for (int round = 0; round < 2; ++round) {
        window->close();
        // The close is answered on the next turn of the event loop.
        QCoreApplication::processEvents();
        if (!scheduleOn) {
            // With no schedule the close asks to quit, so there is no window to bring back and the
            // loop ends.
            QTRY_COMPARE(app.quits.size(), 1);
            QVERIFY(app.notifier.texts.isEmpty());
            break;
        }
        QTRY_COMPARE(
            app.notifier.texts,
            QStringList{"Morrowkeep keeps running for the backup schedule. Start Morrowkeep again to open "
                        "its window."});
        QVERIFY(app.quits.isEmpty());
        // A second start brings the window back.
        SingleInstance second(name);
        // The claim fails because the first instance holds the name, and the attempt is what tells
        // that instance to reopen.
        QVERIFY(!second.claim());
        // Polled, because the request reaches the first instance through the event loop. The
        // window must be visible again before the next round can close it.
        QTRY_VERIFY(window->isVisible());
    }
}

void AppDelegateTest::interruptedRunTriesAgainByItself_data() {
    QTest::addColumn<bool>("userStartsFirst");
    QTest::addRow("the retry runs after the pause") << false;
    QTest::addRow("a run the user starts takes its place") << true;
}

void AppDelegateTest::interruptedRunTriesAgainByItself() {
    QFETCH(bool, userStartsFirst);
    using test::ScriptedImapServer;
    using Fault = ScriptedImapServer::FetchFault;
    ScriptedImapServer server;
    for (int n = 1; n <= 3; ++n)
        server.addMessage("INBOX", {quint32(n), ScriptedImapServer::message(n), {}, {}, 0, {}});
    // The first download is refused the way Gmail refuses at its daily limit; later ones go through.
    server.setFetchFault({Fault::Fetch::Content, Fault::Action::TaggedNo, 0,
                          "[OVERQUOTA] Account exceeded command or bandwidth limits"});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    App app;
    app.account(server, server.password());
    // An hour cannot pass during the test, so in that row a second run can only be the user's.
    // With 300 ms the retry comes soon enough to wait for.
    app.app->setLimitRetryPause(userStartsFirst ? std::chrono::milliseconds(std::chrono::hours(1))
                                                : std::chrono::milliseconds(300));
    // Created before the first run and so counts it too: the retry is the second entry, at index
    // 1.
    QSignalSpy ended(&app.app->backupController(), &BackupController::runEnded);
    QStringList statusTexts;
    EventBus::defaultCenter().observe("BackupStatusChange", &app.listener, [&](const QVariant& payload) {
        statusTexts << payload.toMap().value("action").toString();
    });

    QVERIFY(!app.backUp(BackupTrigger::User));
    QVERIFY(app.app->backupController().lastRunInterrupted());
    // Copied before the next run clears it. The expected text is built from this time, so a retry
    // due at 14:05 must read "trying again at 14:05" in all three places.
    const std::optional<QDateTime> at = app.app->pendingRetry();
    QVERIFY(at.has_value());
    const QString said = "Gmail's limit reached; trying again at " + at->toString("HH:mm");
    QCOMPARE(app.app->btnBackUpStatus()->text(), said);
    QVERIFY2(app.toolTip().endsWith(said), qPrintable(app.toolTip()));
    QVERIFY(statusTexts.contains(said));  // the accounts pane's status label
    if (userStartsFirst) {
        QVERIFY(app.backUp(BackupTrigger::User));
        // The user's run has taken the place of the planned retry, which must not remain pending
        // behind it.
        QVERIFY(!app.app->pendingRetry());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
        QVERIFY(ended.at(1).at(0).toBool());
        QVERIFY(!app.app->pendingRetry());
    }
    QVERIFY(app.app->btnBackUpStatus()->text().startsWith("Last backup:"));
    // The refused run and the one after it together leave one record for each of the three
    // messages.
    QCOMPARE(SharedIndex::shared().pendingRecords()->storedCount(), 3);
}

// A backup the search index does not hold yet is indexed in the background
// once the launch is over, without being asked.
void AppDelegateTest::searchIndexCatchesUpAfterLaunch() {
    // The launch finds no backup yet. The files and settings below are all written without turning
    // the event loop, so the deferred catch-up first gets to run inside ended.wait() and sees them
    // complete.
    App app;
    const QString folder = app.home.path() + "/Backups";
    const QString dir = folder + "/Morrowkeep/a@example.com/2020/01";
    QVERIFY(QDir().mkpath(dir));
    for (int n = 1; n <= 3; ++n) {
        QFile f(dir + QString("/m%1.eml").arg(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The empty line ends the headers, so the word searched for stands only in the body and a
        // hit shows that body text was indexed.
        f.write("Subject: kept\n\nquokka\n");
    }
    backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(folder)});
    SettingsStore::standard().setString(keys::BackUpFilePath, folder);
    QSignalSpy ended(&SearchCatchUp::shared(), &SearchCatchUp::ended);
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.first().at(0).toString(), QString());
    QString error;
    // Opened separately from the file on disk, so the search reads what the catch-up really
    // stored.
    const auto index = SearchIndex::open(SearchIndex::defaultPath(), &error);
    QVERIFY2(index, qPrintable(error));
    QList<qint64> ids;
    QVERIFY(index->search("quokka", 0, &ids, &error));
    QCOMPARE(ids.size(), 3);
}

int main(int argc, char** argv) {
    // The delegate's icons and windows need a QApplication, and it must exist before the tests
    // run.
    QApplication application(argc, argv);
    AppDelegateTest test;
    // Returns the number of failed tests as the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_delegate.moc"
