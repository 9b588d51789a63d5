// The schedule starts backups by itself: in a freshly started Morrowkeep that
// only has the schedule in its settings file, and never on top of a run that
// is going or being cancelled. Against a private Dovecot, with the passwords
// in a private keyring.
#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <limits>

#include "app/AppDelegate.h"
#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "schedule/Schedule.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ListedAccount.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

// The folder comes from the environment of the test run. When MORROWKEEP_TEST_BIN is unset the
// path becomes "/morrowkeep", and the tests then fail where they wait for the process.
QString binary() { return qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep"; }

// Counts through all levels of subfolders. A folder that does not exist gives 0, so a run that
// saved nothing fails the count and not the helper.
int emlFiles(const QString& folder) {
    int count = 0;
    QDirIterator it(folder, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// One account with its folder list, and a backup folder, as the panes store them;
// the backup folder, empty when the account could not be listed.
QString setUp(const test::TempHome& home, const DovecotServer& server) {
    // Nothing else is written when the account can't be listed. Both callers check for the empty
    // string first, so a broken fixture is not mistaken for a backup that didn't run.
    if (!test::listAccount(server, {"INBOX"})) return {};
    const QString backups = home.path() + "/Backups";
    QDir().mkpath(backups);
    backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)});
    // A store of its own on the settings file, not the shared standard one. A test that runs the
    // application in this process therefore resets the standard store after this call, to have it
    // read these values.
    SettingsStore settings(paths::settingsFile());
    settings.setString(mk::keys::BackUpFilePath, backups);
    settings.setBool(mk::keys::AlreadyRun, true);  // no first-run notice to answer
    return backups;
}

// A log that can't be opened reads as empty. A check that some text is absent would pass on that,
// so it only means something after a check that other text is present.
QByteArray transactionLog() {
    QFile log(Logger::logFilePath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

}  // namespace

// Every test makes its own temporary home and hands its settings over through the settings file
// there. Three of them start the real program as a separate process;
// scheduledStartNeverInterruptsARun runs the application object in this one, to reach its
// controller and answer its questions.
class ScheduleStartTest : public QObject {
    Q_OBJECT
  private slots:
    void storedScheduleRunsInAFreshProcess();
    void scheduledStartNeverInterruptsARun();
    void scheduleCommandPrintsTheNextRun_data();
    void scheduleCommandPrintsTheNextRun();
    void damagedSettingsAreToldOnTheTerminal();
};

// Writes a schedule due in a few seconds, starts the program without arguments and gives it no
// command. The proof is what it leaves on disk: the last backup time in the settings, the message
// files and the log.
void ScheduleStartTest::storedScheduleRunsInAFreshProcess() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString backups = setUp(home, server);
    QVERIFY(!backups.isEmpty());
    {
        // Daily, on the day of a run a few seconds from now, written as the pane writes it.
        const QDateTime now = QDateTime::currentDateTime();
        // Lands on a whole second, 5 to 6 seconds ahead: at 12:00:00.250 it adds 5750 ms and gives
        // 12:00:06.000.
        const QDateTime run = now.addMSecs(6000 - now.time().msec());
        SettingsStore settings(paths::settingsFile());
        settings.setBool(mk::keys::ScheduleOn, true);
        // Both days are taken from the run, not from now. Close to midnight they differ: at
        // 23:59:57 the run falls at 00:00:03 on the next day, and a schedule for today would
        // already be over.
        settings.setDate(mk::keys::ScheduleStartDate, QDateTime(run.date(), QTime(0, 0, 1)));
        settings.setDate(mk::keys::ScheduleEndDate, QDateTime(run.date(), QTime(23, 59, 59)));
        settings.setDouble(mk::keys::ScheduleTime, schedule_dates::getTimeAt0Date(run.time()));
        // 0 repeats daily and 1 weekly, as the rows of the --schedule test show.
        settings.setInteger(mk::keys::ScheduleType, 0);
        settings.setDate(mk::keys::ScheduleLastRun, now);  // saved now: a slow start still owes the run
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORROWKEEP_IMAP_HOST", server.hostAndPort());
    env.insert("TMPDIR", home.path());  // its single-instance socket stays private
    app.setProcessEnvironment(env);
    app.start(binary(), {});
    QVERIFY(app.waitForStarted());
    // The macro evaluates the whole expression on each try, so a new store reads the file again
    // and sees what the other process has written since. The minute covers the program's start,
    // the seconds until the run is due and the backup itself.
    QTRY_VERIFY_WITH_TIMEOUT(SettingsStore(paths::settingsFile())
                                 .stringForKey(mk::keys::LastBackUpTime)
                                 .startsWith("Last backup:"),
                             60000);
    // Reached only when the wait above succeeded. After a failure the test returns early, and the
    // destructor of QProcess kills the program.
    app.kill();
    app.waitForFinished();

    QCOMPARE(emlFiles(backups), 2);
    const QByteArray log = transactionLog();
    QVERIFY2(log.contains("Next scheduled backup at"), log.constData());
    QVERIFY(log.contains("Scheduled backup of"));
    // The run went by the stored schedule alone: the pane was never made.
    QVERIFY(!log.contains("Backups scheduled"));
}

// Posts the event of a scheduled start twice, once during a run and once while that run is being
// cancelled. Neither may ask the user anything or start a second run; the log tells afterwards
// which of the two reasons applied.
void ScheduleStartTest::scheduledStartNeverInterruptsARun() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The application runs in this process, so the server's address has to go into the test's own
    // environment. It is taken out again at the end, for the tests that follow.
    qputenv("MORROWKEEP_IMAP_HOST", server.hostAndPort().toUtf8());
    QVERIFY(!setUp(home, server).isEmpty());
    // The standard settings and the event bus are shared by the whole process. They are reset here
    // and once more after the application object is gone, so that no state passes between tests.
    SettingsStore::resetStandard();
    EventBus::defaultCenter().reset();
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    {
        // Lives in an inner block, so it is destroyed before the variable is unset and the bus
        // reset. The presenter and the notifier are declared outside and outlive it.
        AppDelegate app(nullptr, presenter, notifier);
        app.backupController().setCancelFinishDelay(std::chrono::milliseconds(50));
        app.applicationWillFinishLaunching();
        app.applicationDidFinishLaunching();
        // Connected before the first run starts, so it counts every end from then on.
        QSignalSpy ended(&app.backupController(), &BackupController::runEnded);

        app.getBackUpNow();  // the user's run
        QVERIFY(app.backupController().isRunning());
        // What the schedule posts when a run is due. The user's command asks about cancelling when
        // a run is going; this way in must stay silent.
        EventBus::defaultCenter().post("BackupNow");
        QVERIFY(presenter.shown.isEmpty());

        // Given before the command, because the question comes up inside getBackUpNow and takes
        // its answer from here.
        presenter.answer(kAlertFirstButtonReturn);  // yes, cancel it
        app.getBackUpNow();
        QCOMPARE(presenter.shown.size(), 1);
        EventBus::defaultCenter().post("BackupNow");
        QCOMPARE(presenter.shown.size(), 1);  // the cancel question, asked once by the user's command

        // QSignalSpy::wait only sees a signal that arrives after the call. The cancelled run
        // therefore has to end later, from the event loop, and not within getBackUpNow.
        QVERIFY(ended.wait(10000));
        // One end for one run: a scheduled start that had got through would have a run of its own
        // to end.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), false);
        Logger::shared().restoreStdErr();
    }
    qunsetenv("MORROWKEEP_IMAP_HOST");
    const QByteArray log = transactionLog();
    QVERIFY2(log.contains("A backup is already running; the one started now is skipped"), log.constData());
    QVERIFY(log.contains("A backup is being cancelled"));
    EventBus::defaultCenter().reset();
    SettingsStore::resetStandard();
}

// Each row gives the stored values and the exact text printed for them. The dates lie in 2060 and
// 2061, or in 2020 for a schedule that is over, so the results don't hang on today's date.
void ScheduleStartTest::scheduleCommandPrintsTheNextRun_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("hourly");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<double>("time");  // "ScheduleTime" as stored
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("complaint");  // on standard error; empty: none
    // 37799, one less than the seconds from midnight to half past ten; the command prints it as
    // 10:30:00.
    const double halfPastTen = 10 * 3600 + 30 * 60 - 1;
    // The invalid date means that no settings are written at all. That prints "schedule: none",
    // unlike a stored schedule that is switched off.
    QTest::addRow("none stored")
        << false << QDate() << 0 << false
        << QByteArray("schedule: none\nnext-run: none\nNext backup: none (scheduled backups are off)\n")
        << halfPastTen << 0 << QByteArray();
    // July has summer time in Berlin, hence +02:00; the rows that start in January and March
    // expect +01:00.
    QTest::addRow("weekly, ahead") << true << QDate(2060, 7, 1) << 1 << false
                                   << QByteArray(
                                          "schedule: on\nrepeat: weekly\nstart-day: 2060-07-01\n"
                                          "end-day: 2060-12-31\ntime: 10:30:00\n"
                                          "next-run: 2060-07-01T10:30:00+02:00\n"
                                          "Next backup: Thursday, 1 July 2060 10:30\n")
                                   << halfPastTen << 0 << QByteArray();
    // Only the minute of the stored time counts when the schedule is hourly: 10:30 gives minute
    // 30, and the first run is at 00:30 on the start day, not at 10:30.
    QTest::addRow("hourly, ahead") << true << QDate(2060, 1, 1) << 0 << true
                                   << QByteArray(
                                          "schedule: on\nrepeat: hourly\nstart-day: 2060-01-01\n"
                                          "end-day: 2060-12-31\ntime: every hour at minute 30\n"
                                          "next-run: 2060-01-01T00:30:00+01:00\n"
                                          "Next backup: Thursday, 1 January 2060 00:30\n")
                                   << halfPastTen << 0 << QByteArray();
    QTest::addRow("switched off") << false << QDate(2060, 7, 1) << 1 << false
                                  << QByteArray(
                                         "schedule: off\nrepeat: weekly\nstart-day: 2060-07-01\n"
                                         "end-day: 2060-12-31\ntime: 10:30:00\nnext-run: none\nNext backup: "
                                         "none (scheduled backups are off)\n")
                                  << halfPastTen << 0 << QByteArray();
    // A schedule that has run out is a normal answer, so the exit code stays 0.
    QTest::addRow("no run left") << true << QDate(2020, 1, 1) << 0 << false
                                 << QByteArray(
                                        "schedule: on\nrepeat: daily\nstart-day: 2020-01-01\n"
                                        "end-day: 2020-01-01\ntime: 10:30:00\nnext-run: none left\n"
                                        "Next backup: none left (the schedule has ended)\n")
                                 << halfPastTen << 0 << QByteArray();
    // Started in 2061: stored with no end day.
    QTest::addRow("no end day") << true << QDate(2061, 3, 1) << 0 << false
                                << QByteArray(
                                       "schedule: on\nrepeat: daily\nstart-day: 2061-03-01\n"
                                       "end-day: never\ntime: 10:30:00\nnext-run: 2061-03-01T10:30:00+01:00\n"
                                       "Next backup: Tuesday, 1 March 2061 10:30\n")
                                << halfPastTen << 0 << QByteArray();
    // A finite number far outside a day. The schedule is still printed, with no time and no next
    // run, but the "Next backup" line is left out, the exit code is 1 and standard error names the
    // value.
    QTest::addRow("time past any day")
        << true << QDate(2060, 1, 1) << 0 << false
        << QByteArray(
               "schedule: on\nrepeat: daily\nstart-day: 2060-01-01\n"
               "end-day: 2060-12-31\ntime: none\nnext-run: none\n")
        << 1e308 << 1 << QByteArray("the stored schedule time (ScheduleTime 1e+308) is not a time of day");
    // Not a number compares false with everything, so a plain range check could let it through.
    // The hourly row shows that the minute isn't worked out from it either.
    QTest::addRow("hourly, time not a number")
        << true << QDate(2060, 1, 1) << 0 << true
        << QByteArray(
               "schedule: on\nrepeat: hourly\nstart-day: 2060-01-01\n"
               "end-day: 2060-12-31\ntime: none\nnext-run: none\n")
        << std::numeric_limits<double>::quiet_NaN() << 1
        << QByteArray("the stored schedule time (ScheduleTime nan) is not a time of day");
}

void ScheduleStartTest::scheduleCommandPrintsTheNextRun() {
    QFETCH(bool, on);
    QFETCH(QDate, start);
    QFETCH(int, type);
    QFETCH(bool, hourly);
    QFETCH(QByteArray, printed);
    QFETCH(double, time);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, complaint);
    test::TempHome home;
    if (start.isValid()) {
        SettingsStore settings(paths::settingsFile());
        settings.setBool(mk::keys::ScheduleOn, on);
        // The zone is named because the machine running the test may be in another one. The
        // command gets the same zone through TZ, so both mean the same days.
        settings.setDate(mk::keys::ScheduleStartDate,
                         QDateTime(start, QTime(0, 0, 1), QTimeZone("Europe/Berlin")));
        // 2020 ends on its start day, the other years on 31 December. For 2061 the end is not
        // stored, which the command prints as "never".
        const QDate end = start.year() == 2020 ? start : QDate(start.year(), 12, 31);
        if (start.year() != 2061)
            settings.setDate(mk::keys::ScheduleEndDate,
                             QDateTime(end, QTime(23, 59, 59), QTimeZone("Europe/Berlin")));
        settings.setDouble(mk::keys::ScheduleTime, time);
        settings.setInteger(mk::keys::ScheduleType, type);
        settings.setBool(mk::keys::ScheduleHourly, hourly);
    }
    QProcess command;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Europe/Berlin");
    // Days and times are printed in the locale's format.
    env.insert("LC_ALL", "en_GB.UTF-8");
    command.setProcessEnvironment(env);
    command.start(binary(), {"--schedule"});
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitCode(), exitCode);
    QCOMPARE(command.readAllStandardOutput(), printed);
    const QByteArray errors = command.readAllStandardError();
    // Without an expected complaint only the word ScheduleTime is ruled out, so unrelated messages
    // on standard error don't fail the row.
    QVERIFY2(complaint.isEmpty() ? !errors.contains("ScheduleTime") : errors.contains(complaint),
             errors.constData());
    // It only reads.
    if (start.isValid()) QCOMPARE(SettingsStore(paths::settingsFile()).boolForKey(mk::keys::ScheduleOn), on);
}

// A settings file of garbage loses the schedule: the person at the terminal
// is told, not only the log.
void ScheduleStartTest::damagedSettingsAreToldOnTheTerminal() {
    test::TempHome home;
    // Opening a file for writing doesn't create its folder, and a new home may not have it yet.
    QVERIFY(QDir().mkpath(QFileInfo(paths::settingsFile()).absolutePath()));
    QFile file(paths::settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length is passed because the text begins with a zero byte, where a plain C string would
    // end and leave the file empty.
    file.write(QByteArray("\x00\x01not a plist at all", 19));
    file.close();
    QProcess command;
    command.start(binary(), {"--schedule"});
    QVERIFY(command.waitForFinished(30000));
    // Unreadable settings don't fail the command: it goes on with the defaults, and standard
    // output is the same as with no schedule stored. Only standard error tells the difference.
    QCOMPARE(command.exitCode(), 0);
    QCOMPARE(command.readAllStandardOutput(),
             QByteArray("schedule: none\nnext-run: none\nNext backup: none (scheduled backups are off)\n"));
    const QByteArray errors = command.readAllStandardError();
    // The name of the kept copy is checked only up to ".damaged-", since what follows isn't known
    // to the test.
    QVERIFY2(
        errors.contains("morrowkeep: Your settings file could not be read") &&
            errors.contains("It was kept as " + QFile::encodeName(paths::settingsFile()) + ".damaged-") &&
            errors.contains("the backup schedule and your other preferences are back to their defaults"),
        errors.constData());
}

// The application object has to exist before the tests, as one of them runs AppDelegate in this
// process. The result of qExec, the number of failed tests, becomes the exit code.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ScheduleStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schedule_start.moc"
