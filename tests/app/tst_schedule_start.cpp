// The schedule starts backups by itself: in a freshly started Morrowkeep that
// only has the schedule in its settings file, and never on top of a run that
// is going or being cancelled. Against a private Dovecot, with the passwords
// in a private keyring.
#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "app/AppDelegate.h"
#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "schedule/Schedule.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

QString binary() { return qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep"; }

int emlFiles(const QString& folder) {
    int count = 0;
    QDirIterator it(folder, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// One account with its folder list, and a backup folder, as the panes store them.
QString setUp(const test::TempHome& home, const DovecotServer& server) {
    [&] {
        QVERIFY(account_list::writeArrayToPlist({{server.user(), true, server.password(), QString()}}).written);
        FolderListState state;
        QVERIFY(folder_list::storeFetchedFolders(state, server.user(), {{"INBOX", {"INBOX"}}}));
    }();
    const QString backups = home.path() + "/Backups";
    QDir().mkpath(backups);
    backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)});
    SettingsStore settings(paths::settingsFile());
    settings.setString("BackUpFilePath", backups);
    settings.setBool("AlreadyRun", true);  // no first-run notice to answer
    return backups;
}

QByteArray transactionLog() {
    QFile log(Logger::logFilePath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

}  // namespace

class ScheduleStartTest : public QObject {
    Q_OBJECT
  private slots:
    void storedScheduleRunsInAFreshProcess();
    void scheduledStartNeverInterruptsARun();
};

void ScheduleStartTest::storedScheduleRunsInAFreshProcess() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString backups = setUp(home, server);
    {
        // Daily, on the day of a run a few seconds from now, written as the pane writes it.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime run = now.addMSecs(6000 - now.time().msec());
        SettingsStore settings(paths::settingsFile());
        settings.setBool("ScheduleOn", true);
        settings.setDate("ScheduleStartDate", QDateTime(run.date(), QTime(0, 0, 1)));
        settings.setDate("ScheduleEndDate", QDateTime(run.date(), QTime(23, 59, 59)));
        settings.setDouble("ScheduleTime", schedule_dates::getTimeAt0Date(run.time()));
        settings.setInteger("ScheduleType", 0);
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORROWKEEP_IMAP_HOST", server.hostAndPort());
    env.insert("TMPDIR", home.path());  // its single-instance socket stays private
    app.setProcessEnvironment(env);
    app.start(binary(), {});
    QVERIFY(app.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        SettingsStore(paths::settingsFile()).stringForKey("LastBackUpTime").startsWith("Last backup:"), 60000);
    app.kill();
    app.waitForFinished();

    QCOMPARE(emlFiles(backups), 2);
    const QByteArray log = transactionLog();
    QVERIFY2(log.contains("Next scheduled backup at"), log.constData());
    QVERIFY(log.contains("Scheduled backup of"));
    // The run went by the stored schedule alone: the pane was never made.
    QVERIFY(!log.contains("Backups scheduled"));
}

void ScheduleStartTest::scheduledStartNeverInterruptsARun() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    qputenv("MORROWKEEP_IMAP_HOST", server.hostAndPort().toUtf8());
    setUp(home, server);
    SettingsStore::resetStandard();
    EventBus::defaultCenter().reset();
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    {
        AppDelegate app(nullptr, presenter, notifier);
        app.backupController().setCancelFinishDelay(std::chrono::milliseconds(50));
        app.applicationWillFinishLaunching();
        app.applicationDidFinishLaunching();
        QSignalSpy ended(&app.backupController(), &BackupController::runEnded);

        app.getBackUpNow();  // the user's run
        QVERIFY(app.backupController().isRunning());
        EventBus::defaultCenter().post("BackupNow");
        QVERIFY(presenter.shown.isEmpty());

        presenter.answer(kAlertFirstButtonReturn);  // yes, cancel it
        app.getBackUpNow();
        QCOMPARE(presenter.shown.size(), 1);
        EventBus::defaultCenter().post("BackupNow");
        QCOMPARE(presenter.shown.size(), 1);  // the cancel question, asked once by the user's command

        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), false);
        Logger::sharedIntance().restoreStdErr();
    }
    qunsetenv("MORROWKEEP_IMAP_HOST");
    const QByteArray log = transactionLog();
    QVERIFY2(log.contains("A backup is already running; the one started now is skipped"), log.constData());
    QVERIFY(log.contains("A backup is being cancelled"));
    EventBus::defaultCenter().reset();
    SettingsStore::resetStandard();
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ScheduleStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schedule_start.moc"
