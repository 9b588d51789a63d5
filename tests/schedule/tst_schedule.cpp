// The schedule's runs as a user in Berlin sees them, across the spring and
// autumn clock changes of 2026, with the clock moved by the test.
#include <QTest>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "schedule/Scheduler.h"
#include "tests/fixtures/MockClock.h"
#include "tests/fixtures/TempHome.h"
#include "tests/stores/StderrCapture.h"

using namespace mk;
using mk::test::MockClock;

namespace {

// The text is read in the process's local time zone, so the offsets expected below hold only where
// that zone follows Berlin's clock changes.
QDateTime local(const QString& text) { return QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss"); }

// With its offset, so a run an hour off shows.
QString iso(const QDateTime& at) { return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate); }

// Builds a schedule from a row's words. The position in `types` becomes the enum value, so the
// list must keep the order of ScheduleType: "monthly" is at 2 and gives ScheduleType(2).
Schedule make(const QString& repeat, QDate start, QDate end, QTime time) {
    Schedule s;
    s.startDay = start;
    s.endDay = end;
    s.time = schedule_dates::getTimeAt0Date(time);
    const QStringList types{"daily", "weekly", "monthly", "yearly"};
    s.hourly = repeat == "hourly";
    // "hourly" is not in the list, so indexOf gives -1 and max lifts it to 0. An hourly schedule
    // therefore carries the first type beside its flag, and so would a misspelt word.
    s.type = ScheduleType(std::max<qsizetype>(types.indexOf(repeat), 0));
    return s;
}

// The moments "BackupNow" was posted, by the mock clock.
struct Posts : QObject {
    QStringList at;
    explicit Posts(const MockClock& clock) {
        // The handler keeps a reference to the clock, so the clock must outlive this object; the
        // tests declare it first. What is recorded is the mock time at delivery, so a backup
        // started a second early shows as a different string.
        EventBus::defaultCenter().observe(
            "BackupNow", this, [this, &clock](const QVariant&) { at << iso(clock.currentDateTime()); });
    }
};

// A fresh settings read in a temporary home.
struct Fresh {
    // As a member it is built before the constructor's body and destroyed after the destructor's,
    // so both resets happen while the temporary home exists.
    test::TempHome home;
    Fresh() {
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
    }
    // Tests declare Fresh first, so this runs after their schedulers and observers are gone and
    // leaves no shared settings or observers to the next row.
    ~Fresh() {
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
    }
};

}  // namespace

class ScheduleTest : public QObject {
    Q_OBJECT
  private slots:
    void runs_data();
    void runs();
    void runsWithNoEndDay_data();
    void runsWithNoEndDay();
    void storedKeysKeepTheirFormat();
    void missedRunsCatchUpOnce_data();
    void missedRunsCatchUpOnce();
};

// Each row saves a schedule at `now` and lists every run up to its end. Times are wall-clock
// times, so the offset in `runs` changes with the season while the hour stays.
void ScheduleTest::runs_data() {
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("now");
    // Must be one of the three names that runs() maps to a SaveResult.
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("runs");
    // Clocks go forward on 29 March, so the first two runs are only 23 hours apart: 09:00 UTC,
    // then 08:00 UTC. Adding 24 hours would give 11:00 on the 29th.
    QTest::addRow("daily over the spring change, none after the end day")
        << "daily" << QDate(2026, 3, 28) << QDate(2026, 3, 30) << QTime(10, 0) << "2026-03-28 09:00:00"
        << "scheduled"
        << QStringList{"2026-03-28T10:00:00+01:00", "2026-03-29T10:00:00+02:00", "2026-03-30T10:00:00+02:00"};
    // 02:30 does not exist on 29 March, and the run is expected an hour later by the wall clock,
    // at 03:30. The shift must not stick: the 30th is back at 02:30. The 28th's run had already
    // passed at 03:00.
    QTest::addRow("daily at a time the spring change skips")
        << "daily" << QDate(2026, 3, 28) << QDate(2026, 3, 30) << QTime(2, 30) << "2026-03-28 03:00:00"
        << "scheduled" << QStringList{"2026-03-29T03:30:00+02:00", "2026-03-30T02:30:00+02:00"};
    QTest::addRow("weekly over the autumn change")
        << "weekly" << QDate(2026, 10, 20) << QDate(2026, 11, 5) << QTime(8, 30) << "2026-10-20 07:00:00"
        << "scheduled"
        << QStringList{"2026-10-20T08:30:00+02:00", "2026-10-27T08:30:00+01:00", "2026-11-03T08:30:00+01:00"};
    // Counting from 6 October gives the 13th, 20th and 27th. The first after the 15th is the 20th,
    // not a week from the day of saving.
    QTest::addRow("weekly from a past start day stays on its grid")
        << "weekly" << QDate(2026, 10, 6) << QDate(2026, 10, 28) << QTime(8, 30) << "2026-10-15 12:00:00"
        << "scheduled" << QStringList{"2026-10-20T08:30:00+02:00", "2026-10-27T08:30:00+01:00"};
    // Each month is counted from the start day, not from the previous run. Otherwise the 28
    // February run would pull March to the 28th instead of the 31st.
    QTest::addRow("monthly on the 31st, the last day of shorter months")
        << "monthly" << QDate(2026, 1, 31) << QDate(2026, 5, 31) << QTime(12, 0) << "2026-01-30 12:00:00"
        << "scheduled"
        << QStringList{"2026-01-31T12:00:00+01:00", "2026-02-28T12:00:00+01:00", "2026-03-31T12:00:00+02:00",
                       "2026-04-30T12:00:00+02:00", "2026-05-31T12:00:00+02:00"};
    // Common years fall back to 28 February, and 2032 returns to the 29th, within an end day of 1
    // March.
    QTest::addRow("yearly on 29 February")
        << "yearly" << QDate(2028, 2, 29) << QDate(2032, 3, 1) << QTime(6, 0) << "2028-02-01 06:00:00"
        << "scheduled"
        << QStringList{"2028-02-29T06:00:00+01:00", "2029-02-28T06:00:00+01:00", "2030-02-28T06:00:00+01:00",
                       "2031-02-28T06:00:00+01:00", "2032-02-29T06:00:00+01:00"};
    QTest::addRow("start day is end day, time still ahead")
        << "daily" << QDate(2026, 10, 25) << QDate(2026, 10, 25) << QTime(14, 0) << "2026-10-25 09:00:00"
        << "scheduled" << QStringList{"2026-10-25T14:00:00+01:00"};
    QTest::addRow("start day is end day, time passed")
        << "daily" << QDate(2026, 10, 25) << QDate(2026, 10, 25) << QTime(14, 0) << "2026-10-25 15:00:00"
        << "expired" << QStringList{};
    // Midnight on 29 March comes before the clock change at 02:00, so it still has +01:00; the
    // next midnight has +02:00.
    QTest::addRow("midnight on the start day counts")
        << "daily" << QDate(2026, 3, 29) << QDate(2026, 3, 30) << QTime(0, 0) << "2026-03-28 20:00:00"
        << "scheduled" << QStringList{"2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00"};
    // Both days are still ahead of `now`, so the refusal comes from their order and not from
    // expiry.
    QTest::addRow("start day after end day")
        << "daily" << QDate(2026, 10, 26) << QDate(2026, 10, 25) << QTime(14, 0) << "2026-10-20 09:00:00"
        << "start after end" << QStringList{};
    // Only the minute of 14:30 counts for hourly runs: from 19:10 the next is 19:30. The end day
    // is included up to its last run at 23:30.
    QTest::addRow("hourly to the end of the end day")
        << "hourly" << QDate(2026, 10, 24) << QDate(2026, 10, 25) << QTime(14, 30) << "2026-10-25 19:10:00"
        << "scheduled"
        << QStringList{"2026-10-25T19:30:00+01:00", "2026-10-25T20:30:00+01:00", "2026-10-25T21:30:00+01:00",
                       "2026-10-25T22:30:00+01:00", "2026-10-25T23:30:00+01:00"};
}

// Drives the scheduler by hand: the clock is set, then check() is called, so no real time passes
// and the posted moments can be compared exactly.
void ScheduleTest::runs() {
    QFETCH(QString, repeat);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QTime, time);
    QFETCH(QString, now);
    QFETCH(QString, saved);
    QFETCH(QStringList, runs);
    Fresh fresh;
    MockClock clock(local(now));
    Scheduler scheduler(clock);
    Posts posts(clock);

    const Scheduler::SaveResult result = scheduler.scheduleBackup(make(repeat, start, end, time));
    const QMap<QString, Scheduler::SaveResult> results{
        {"scheduled", Scheduler::SaveResult::Scheduled},
        {"expired", Scheduler::SaveResult::Expired},
        {"start after end", Scheduler::SaveResult::StartAfterEnd}};
    QCOMPARE(result, results.value(saved));
    if (result != Scheduler::SaveResult::Scheduled) {
        // A refused schedule stores nothing.
        QVERIFY(!SettingsStore::standard().objectForKey(mk::keys::ScheduleOn).isValid());
        QVERIFY(!SettingsStore::standard().objectForKey(mk::keys::ScheduleStartDate).isValid());
    }
    // The clock jumps to each run; a look just before it starts nothing.
    for (int guard = 0; scheduler.schedulerDate() && guard < 20; ++guard) {
        // The date is read afresh on each turn, since the check at a run moves it to the following
        // run or clears it after the last. The guard of 20 ends the loop should it never clear;
        // the longest rows have five runs.
        clock.set(scheduler.schedulerDate()->addSecs(-1));
        scheduler.check();
        clock.set(*scheduler.schedulerDate());
        scheduler.check();
    }
    // Two more days would bring out a daily run past the end day, such as 31 March in the first
    // row.
    clock.advanceSeconds(2 * 86400);
    scheduler.check();
    QCOMPARE(posts.at, runs);
    QVERIFY(!scheduler.isArmed());
    // With nothing armed there is no next check, which is reported as -1.
    QCOMPARE(scheduler.msecsToNextCheck(), -1);
}

void ScheduleTest::runsWithNoEndDay_data() {
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("runs");  // the first runs after `now`, in order
    // Started on 27 March 2026, with no end day.
    QTest::addRow("daily, day after day over the spring change")
        << "daily" << QTime(10, 0) << "2026-03-27 11:00:00"
        << QStringList{"2026-03-28T10:00:00+01:00", "2026-03-29T10:00:00+02:00", "2026-03-30T10:00:00+02:00",
                       "2026-03-31T10:00:00+02:00"};
    // The clock change falls on 28 March in 2027, so the offset differs between these two runs.
    QTest::addRow("daily, a year on")
        << "daily" << QTime(10, 0) << "2027-03-27 09:00:00"
        << QStringList{"2027-03-27T10:00:00+01:00", "2027-03-28T10:00:00+02:00"};
    // 08:30 on the start day has passed by 09:00, so the first run is a week later, on 3 April.
    QTest::addRow("weekly") << "weekly" << QTime(8, 30) << "2026-03-27 09:00:00"
                            << QStringList{"2026-04-03T08:30:00+02:00", "2026-04-10T08:30:00+02:00",
                                           "2026-04-17T08:30:00+02:00"};
    // From 23:30 the next run lies past midnight at 00:07:00; the 45 seconds are dropped.
    QTest::addRow("hourly at minute 07, its seconds not used")
        << "hourly" << QTime(14, 7, 45) << "2026-03-29 23:30:00"
        << QStringList{"2026-03-30T00:07:00+02:00", "2026-03-30T01:07:00+02:00", "2026-03-30T02:07:00+02:00"};
}

void ScheduleTest::runsWithNoEndDay() {
    QFETCH(QString, repeat);
    QFETCH(QTime, time);
    QFETCH(QString, now);
    QFETCH(QStringList, runs);
    Fresh fresh;
    MockClock clock(local("2026-03-27 09:00:00"));
    Scheduler scheduler(clock);
    // A null QDate stands for no end day.
    const Schedule schedule = make(repeat, QDate(2026, 3, 27), QDate(), time);
    QCOMPARE(scheduler.scheduleBackup(schedule), Scheduler::SaveResult::Scheduled);
    // No end day is stored as the end day's absence, and read back as none.
    SettingsStore stored(paths::settingsFile());
    QVERIFY(!stored.objectForKey(mk::keys::ScheduleEndDate).isValid());
    QCOMPARE(Schedule::fromSettings(stored), schedule);

    QStringList found;
    QDateTime after = local(now);
    while (found.size() < runs.size()) {
        // nextRun() takes its moment as an argument, so the mock clock plays no part here. Feeding
        // each result back in also requires the answer to be strictly later; an inclusive one
        // would repeat the same run.
        const std::optional<QDateTime> next = schedule.nextRun(after);
        QVERIFY(next);
        found << iso(*next);
        after = *next;
    }
    QCOMPARE(found, runs);
}

void ScheduleTest::storedKeysKeepTheirFormat() {
    Fresh fresh;
    MockClock clock(local("2026-03-28 09:00:00"));
    Scheduler scheduler(clock);
    const Schedule weekly = make("weekly", QDate(2026, 3, 28), QDate(2026, 4, 30), QTime(14, 30));
    QCOMPARE(scheduler.scheduleBackup(weekly), Scheduler::SaveResult::Scheduled);
    // Read back from the file, as the next launch reads it.
    SettingsStore stored(paths::settingsFile());
    QCOMPARE(stored.boolForKey(mk::keys::ScheduleOn), true);
    // The days are stored as moments: the start day one second after midnight, the end day at its
    // last second.
    QCOMPARE(stored.objectForKey(mk::keys::ScheduleStartDate).toDateTime(), local("2026-03-28 00:00:01"));
    QCOMPARE(stored.objectForKey(mk::keys::ScheduleEndDate).toDateTime(), local("2026-04-30 23:59:59"));
    // 14:30 is 52200 seconds after midnight; the stored number is one less, the distance from
    // 00:00:01.
    QCOMPARE(stored.objectForKey(mk::keys::ScheduleTime).toDouble(), 52199.0);
    // "weekly" is at position 1 in make()'s list.
    QCOMPARE(stored.objectForKey(mk::keys::ScheduleType).toLongLong(), 1);
    QCOMPARE(Schedule::fromSettings(stored), weekly);
    QCOMPARE(iso(*scheduler.schedulerDate()), QStringLiteral("2026-03-28T14:30:00+01:00"));
    // The run is five and a half hours away, but the wait may not exceed the regular checking
    // interval.
    QVERIFY(scheduler.msecsToNextCheck() <= Scheduler::kCheckEveryMsecs);

    // Switched off: only the switch changes.
    scheduler.switchOff();
    // A new store is opened on the file, as `stored` dates from before the switch.
    SettingsStore after(paths::settingsFile());
    QCOMPARE(after.boolForKey(mk::keys::ScheduleOn), false);
    QCOMPARE(Schedule::fromSettings(after), weekly);
    QVERIFY(!scheduler.isArmed());
}

// `backups` is the number started after resuming, however many runs were passed over. An empty
// `next` means that the schedule has ended.
void ScheduleTest::missedRunsCatchUpOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("resumeAt");
    QTest::addColumn<int>("backups");
    QTest::addColumn<QString>("next");
    // Saved on 27 March at 09:00: daily at 10:00 until 5 April.
    QTest::addRow("launch after two missed runs")
        << "launch"
        << "2026-03-29 12:00:00" << 1 << "2026-03-30T10:00:00+02:00";
    QTest::addRow("wake-up after three missed runs")
        << "wake"
        << "2026-03-30 11:00:00" << 1 << "2026-03-31T10:00:00+02:00";
    QTest::addRow("launch with nothing missed") << "launch"
                                                << "2026-03-27 09:30:00" << 0 << "2026-03-27T10:00:00+01:00";
    // Runs were passed over here too, but after the end day none is made up for.
    QTest::addRow("launch after the end day") << "launch"
                                              << "2026-04-07 08:00:00" << 0 << "";
}

void ScheduleTest::missedRunsCatchUpOnce() {
    QFETCH(QString, how);
    QFETCH(QString, resumeAt);
    QFETCH(int, backups);
    QFETCH(QString, next);
    Fresh fresh;
    MockClock clock(local("2026-03-27 09:00:00"));
    // Held by pointer so that the launch rows can destroy it before its successor exists.
    auto first = std::make_unique<Scheduler>(clock);
    const Schedule daily = make("daily", QDate(2026, 3, 27), QDate(2026, 4, 5), QTime(10, 0));
    QCOMPARE(first->scheduleBackup(daily), Scheduler::SaveResult::Scheduled);
    Posts posts(clock);

    clock.set(local(resumeAt));
    // Capture begins after saving, so only messages from resuming onwards are counted.
    test::StderrCapture log;
    Scheduler* armed = first.get();
    std::unique_ptr<Scheduler> relaunched;
    // A launch leaves only the stored settings to work from: the old scheduler goes, the shared
    // store is reset, and the new one arms itself from what was saved. A wake-up keeps the same
    // scheduler with its overdue date.
    if (how == "launch") {
        first.reset();
        SettingsStore::resetStandard();
        relaunched = std::make_unique<Scheduler>(clock);
        relaunched->startIfScheduled();
        armed = relaunched.get();
    }
    // The first look notices, the one after the pause starts the backup.
    armed->check();
    QVERIFY(posts.at.isEmpty());
    // Noticing a missed run must begin the catch-up pause; asking for more than half of it avoids
    // depending on the exact remainder.
    if (backups) QVERIFY(armed->msecsToNextCheck() > Scheduler::kCatchUpDelayMsecs / 2);
    // The second check may start the one backup; the third shows that it is not started again.
    armed->check();
    armed->check();
    QCOMPARE(posts.at.size(), backups);
    const QByteArray logged = log.text();
    QCOMPARE(logged.contains("was missed"), backups == 1);
    if (next.isEmpty()) {
        // Nothing starts after the end day; the schedule is switched off, its days kept.
        QVERIFY(!armed->isArmed());
        QVERIFY(!SettingsStore::standard().boolForKey(mk::keys::ScheduleOn));
        QCOMPARE(Schedule::fromSettings(SettingsStore::standard()), daily);
    } else {
        // The next run is the first regular one after resuming, so catching up does not shift the
        // schedule.
        QCOMPARE(iso(*armed->schedulerDate()), next);
    }
}

// No window is used, so the test runs without a display.
QTEST_GUILESS_MAIN(ScheduleTest)
#include "tst_schedule.moc"
