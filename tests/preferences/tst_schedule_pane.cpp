// The Scheduler pane offscreen, with the clock set by the test and the alerts
// answered by script.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "preferences/ScheduleViewController.h"
#include "tests/fixtures/MockClock.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::MockClock;

namespace {

// The weekday matters as much as the date: 28 March 2026 is a Saturday, and the dates written out
// in the tests below are worked out from it. Moving the day means recalculating all of them.
const QDate kToday(2026, 3, 28);

// The time needs its seconds. A string such as "09:15" does not parse with this format, and
// QDateTime then takes midnight without complaint.
QDateTime today(const QString& time) { return QDateTime(kToday, QTime::fromString(time, "HH:mm:ss")); }

// One pane in a temporary home, as the preferences window makes it.
struct Pane {
    // Members are made in this order and destroyed in reverse. The home comes first so that the
    // settings file has its place before anything reads it, and the view last because it is given
    // pointers to the presenter and the scheduler.
    test::TempHome home;
    MockClock clock;
    test::ScriptedPresenter presenter;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<ScheduleViewController> view;

    // The default time has odd seconds so that a test can tell whether they are kept or dropped.
    // The standard settings and the event bus belong to the whole process, so both are reset
    // before reopen() builds anything, or one row's state would reach the next.
    explicit Pane(const QString& now = "09:15:40") : clock(today(now)) {
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
        reopen();
    }
    // The view goes while the scheduler and presenter it points to still exist. The standard
    // settings are dropped here because the temporary home is only removed after this body has
    // run.
    ~Pane() {
        view.reset();
        SettingsStore::resetStandard();
    }
    // As after a restart: the settings read afresh, a new schedule and pane.
    void reopen() {
        // The old view must go first: the assignment to scheduler below destroys the object its
        // pointer refers to.
        view.reset();
        SettingsStore::resetStandard();
        scheduler = std::make_unique<Scheduler>(clock);
        // Arming comes before the view is made, so the pane opens on a schedule that is already
        // running, if one is stored. The clock is not touched, so a reopened pane sees the same
        // time.
        scheduler->startIfScheduled();
        view = std::make_unique<ScheduleViewController>(nullptr, &presenter, scheduler.get());
    }
    // A valid end day selects "On day" (index 1) and an invalid one "Never" (index 0). The values
    // are set directly on the widgets and nothing is saved until the button or the switch is
    // clicked.
    void pick(QDate start, QDate end, QTime time) {
        view->endMode()->setCurrentIndex(end.isValid() ? 1 : 0);
        view->startDatePicker()->setDate(start);
        view->endDatePicker()->setDate(end);
        view->datePicker()->setTime(time);
    }
    // Chooses a mode as the user does, with the keyboard.
    void chooseMode(int index) {
        // Key presses make the combo box send its signals for user choices as well as the index
        // change, which setCurrentIndex() alone would not. The loop ends only when the index is
        // reached, so it has to be an existing item: 0 is the daily time, 1 every hour.
        QComboBox* mode = view->btnSelectBackupType();
        while (mode->currentIndex() != index)
            QTest::keyClick(mode, mode->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    // Opens a store of its own on the settings file, so that the checks see what was written there
    // and not what the process-wide store holds in memory.
    SettingsStore stored() const { return SettingsStore(paths::settingsFile()); }
};

}  // namespace

// Every test builds its own Pane, and so does every data row, so they can run alone or in any
// order. What they share is the default locale set at the start.
class SchedulePaneTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void defaults_data();
    void defaults();
    void alerts_data();
    void alerts();
    void switchOffKeepsTheStoredDays();
    void switchedOffElsewhereShowsAtOnce();
    void hourlyItemHidesTheTimeAndIsKept();
    void storedPastStartDayIsShownAndKept();
    void nextBackupIsShown_data();
    void nextBackupIsShown();
    void storedEndDayIsKept();
    void clickThenTypeATime_data();
    void clickThenTypeATime();
};

// The "Next backup" texts are compared word for word, with English day and month names and the day
// before the month. Without a fixed locale they would depend on the machine.
void SchedulePaneTest::initTestCase() {
    // Days and times are shown in the locale's format.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
}

// The proposed time is one hour after the clock but stays within the day: 09:15:40 gives 10:15:40,
// while 23:30:00 would give 00:30 on the next day and stops at 23:59:59 instead.
void SchedulePaneTest::defaults_data() {
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("time");
    QTest::addRow("an hour from now") << "09:15:40"
                                      << "10:15:40";
    QTest::addRow("the day's last second after 23:00") << "23:30:00"
                                                       << "23:59:59";
}

void SchedulePaneTest::defaults() {
    QFETCH(QString, now);
    QFETCH(QString, time);
    Pane pane(now);
    ScheduleViewController& v = *pane.view;
    v.show();
    QCOMPARE(v.window()->windowTitle(), QStringLiteral("Scheduler"));
    QCOMPARE(v.datePicker()->time().toString("HH:mm:ss"), time);
    QCOMPARE(v.startDatePicker()->date(), kToday);
    QCOMPARE(v.endDatePicker()->date(), kToday);
    // A new schedule has no end day.
    QCOMPARE(v.endMode()->currentText(), QStringLiteral("Never"));
    // The picker holds today's date all the same, but the user cannot change it until an end day
    // is chosen.
    QVERIFY(!v.endDatePicker()->isEnabled());
    QCOMPARE(v.lblNextBackup()->text(), QStringLiteral("Next backup: none (scheduled backups are off)"));
    // No day before today can be picked.
    QCOMPARE(v.startDatePicker()->minimumDate(), kToday);
    QCOMPARE(v.endDatePicker()->minimumDate(), kToday);
    QVERIFY(!v.isBackupOn()->isChecked());
    QCOMPARE(v.btnSelectBackupType()->currentText(), QStringLiteral("Set Daily Time"));
    QCOMPARE(v.scheduleType()->count(), 4);
    QVERIFY(!v.datePicker()->isHidden());
    QVERIFY(v.lblAppInfo()->text().startsWith("Morrowkeep ver. "));
    QVERIFY(v.lblAppInfo()->text().contains(" (build "));
}

void SchedulePaneTest::alerts_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<int>("startIn");  // days from today
    QTest::addColumn<int>("endIn");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");
    // Start is 30 March and end 29 March. The time is still ahead at 09:15:40, so the order of the
    // days is the only ground for refusal.
    QTest::addRow("start day after end day")
        << "button" << 2 << 1 << QTime(10, 0) << "Start Date should not be greater than End Date." << false;
    QTest::addRow("start day after end day, by the switch")
        << "switch" << 2 << 1 << QTime(10, 0) << "Start Date should not be greater than End Date." << false;
    // Start and end are both today and 08:00 is before the clock's 09:15:40, so no run would be
    // left.
    QTest::addRow("the only day's time has passed")
        << "button" << 0 << 0 << QTime(8, 0) << "Scheduler time already expired." << false;
    QTest::addRow("scheduled") << "button" << 0 << 3 << QTime(10, 0) << "scheduled successfully" << true;
    // 08:00 has passed here too, but the schedule lasts until 31 March, so the first run can be
    // tomorrow and the schedule is accepted.
    QTest::addRow("scheduled by the switch")
        << "switch" << 0 << 3 << QTime(8, 0) << "scheduled successfully" << true;
}

// Saves through either control and checks that the alert, the switch, the settings file and the
// scheduler agree on the outcome.
void SchedulePaneTest::alerts() {
    QFETCH(QString, via);
    QFETCH(int, startIn);
    QFETCH(int, endIn);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QFETCH(bool, on);
    Pane pane;
    pane.pick(kToday.addDays(startIn), kToday.addDays(endIn), time);
    if (via == "button")
        pane.view->btnSchedule()->click();
    else
        pane.view->isBackupOn()->click();
    // Exactly one alert, also by the switch: setting it back after a refusal must not count as
    // another click and bring up a second one.
    QCOMPARE(pane.presenter.shown.size(), 1);
    const Alert& alert = pane.presenter.shown[0];
    // Good news is information, a refusal a warning.
    QCOMPARE(alert.messageText,
             on ? QStringLiteral("The schedule was saved") : QStringLiteral("The schedule was not saved"));
    QCOMPARE(alert.style, on ? AlertStyle::Informational : AlertStyle::Warning);
    QCOMPARE(alert.informativeText, text);
    QCOMPARE(alert.buttons, QStringList{"OK"});
    // Clicking the switch turns it on before the schedule is judged, so after a refusal it has to
    // be back off.
    QCOMPARE(pane.view->isBackupOn()->isChecked(), on);
    QCOMPARE(pane.stored().boolForKey(mk::keys::ScheduleOn), on);
    // A refused schedule leaves no start day in the file, so a later start cannot pick up half of
    // it.
    QCOMPARE(pane.stored().objectForKey(mk::keys::ScheduleStartDate).isValid(), on);
    QCOMPARE(pane.scheduler->isArmed(), on);
}

void SchedulePaneTest::switchOffKeepsTheStoredDays() {
    Pane pane;
    pane.pick(kToday.addDays(1), kToday.addDays(10), QTime(18, 45, 5));
    pane.view->btnSchedule()->click();
    QVERIFY(pane.scheduler->isArmed());
    const std::optional<Schedule> saved = Schedule::fromSettings(pane.stored());
    // Without this check the comparison after the switch-off could pass with two empty values.
    QVERIFY(saved);

    pane.view->isBackupOn()->click();
    QVERIFY(!pane.view->isBackupOn()->isChecked());
    QVERIFY(!pane.scheduler->isArmed());
    QVERIFY(!pane.stored().boolForKey(mk::keys::ScheduleOn));
    // Switching off clears the on flag alone. The days and the time can still be read back exactly
    // as they were saved.
    QCOMPARE(Schedule::fromSettings(pane.stored()), saved);
    // The pane shows the defaults again, and does after a restart.
    QCOMPARE(pane.view->startDatePicker()->date(), kToday);
    // This is one hour after the clock's 09:15:40, not the stored 18:45:05: a schedule that is off
    // does not fill the fields.
    QCOMPARE(pane.view->datePicker()->time(), QTime(10, 15, 40));
    pane.reopen();
    QVERIFY(!pane.view->isBackupOn()->isChecked());
    // The stored end day is 7 April, yet the pane shows today, because the stored days are ignored
    // while the schedule is off.
    QCOMPARE(pane.view->endDatePicker()->date(), kToday);
}

// Another schedule in the process (the command line's, say) switches the
// stored schedule off: the open pane shows it off without being reopened.
void SchedulePaneTest::switchedOffElsewhereShowsAtOnce() {
    Pane pane;
    pane.pick(kToday.addDays(1), kToday.addDays(10), QTime(18, 45, 5));
    pane.view->btnSchedule()->click();
    QVERIFY(pane.view->isBackupOn()->isChecked());
    // This scheduler is given the clock and nothing else, so the pane can learn of the switch-off
    // only through what the process shares.
    Scheduler elsewhere(pane.clock);
    elsewhere.switchOff();
    QVERIFY(!pane.view->isBackupOn()->isChecked());
    QCOMPARE(pane.view->lblNextBackup()->text(),
             QStringLiteral("Next backup: none (scheduled backups are off)"));
    QCOMPARE(pane.view->startDatePicker()->date(), kToday);  // the defaults, as after a switch-off here
}

void SchedulePaneTest::hourlyItemHidesTheTimeAndIsKept() {
    Pane pane;
    pane.chooseMode(1);
    QCOMPARE(pane.view->btnSelectBackupType()->currentText(), QStringLiteral("Every Hour"));
    // isHidden() tells whether the field itself was hidden. The pane is never shown in this test,
    // so isVisible() would be false for every field and prove nothing.
    QVERIFY(pane.view->datePicker()->isHidden());
    QVERIFY(pane.view->txtStartOn()->isHidden());
    QVERIFY(!pane.view->minutePicker()->isHidden());
    QCOMPARE(pane.view->minutePicker()->text(), QStringLiteral("15"));
    // Hands the picker's own time back, so only the days change, after the mode has been chosen.
    pane.pick(kToday, kToday.addDays(2), pane.view->datePicker()->time());
    pane.view->btnSchedule()->click();
    QCOMPARE(pane.presenter.shown.last().informativeText, QStringLiteral("scheduled successfully"));
    // At 09:15:40 minute 15 of this hour is already 40 seconds past, so the first run is 3600
    // seconds after 09:15:00, at 10:15:00.
    QVERIFY(pane.stored().boolForKey(mk::keys::ScheduleHourly));
    // The first run is at the chosen minute, within the hour; seconds are not used.
    QCOMPARE(*pane.scheduler->schedulerDate(), today("09:15:00").addSecs(3600));

    pane.reopen();
    QCOMPARE(pane.view->btnSelectBackupType()->currentText(), QStringLiteral("Every Hour"));
    QVERIFY(pane.view->datePicker()->isHidden());
    QCOMPARE(pane.view->minutePicker()->text(), QStringLiteral("15"));
    // The clock has not moved, so arming from the stored settings has to arrive at the same run as
    // arming from the pane did.
    QCOMPARE(*pane.scheduler->schedulerDate(), today("10:15:00"));
    pane.chooseMode(0);
    QVERIFY(!pane.view->datePicker()->isHidden());
    QVERIFY(!pane.view->txtStartOn()->isHidden());
}

void SchedulePaneTest::storedPastStartDayIsShownAndKept() {
    Pane pane;
    {
        // The seeding store lives in a block of its own, so it is gone before reopen() reads the
        // file.
        SettingsStore seed(paths::settingsFile());
        seed.setBool(mk::keys::ScheduleOn, true);
        seed.setDate(mk::keys::ScheduleStartDate, QDateTime(QDate(2026, 3, 2), QTime(0, 0, 1)));
        seed.setDate(mk::keys::ScheduleEndDate, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
        // 7 * 3600 - 1 is 25199 seconds. Counted from the start day's 00:00:01 that is 07:00:00,
        // the time expected in the picker.
        seed.setDouble(mk::keys::ScheduleTime, 7 * 3600 - 1);
        // Type 1 is weekly. From Monday 2 March the runs fall on 9, 16, 23 and 30 March, so the
        // first one after Saturday the 28th is on the 30th.
        seed.setInteger(mk::keys::ScheduleType, 1);
    }
    pane.reopen();
    ScheduleViewController& v = *pane.view;
    QVERIFY(v.isBackupOn()->isChecked());
    // A new schedule cannot start before today, and a date edit moves an earlier date up to its
    // minimum. The pane has to make room for the stored day, or 28 March would show here.
    QCOMPARE(v.startDatePicker()->date(), QDate(2026, 3, 2));
    QCOMPARE(v.endDatePicker()->date(), QDate(2026, 12, 31));
    QCOMPARE(v.datePicker()->time(), QTime(7, 0));
    QCOMPARE(v.scheduleType()->currentIndex(), 1);
    // Armed on the weekly grid of the past start day (a Monday).
    QCOMPARE(*pane.scheduler->schedulerDate(), QDateTime(QDate(2026, 3, 30), QTime(7, 0)));

    // Saving without a change must neither refuse the past start day nor move it to today, which
    // would shift the weekly grid from Mondays to Saturdays.
    v.btnSchedule()->click();
    QCOMPARE(pane.presenter.shown.last().informativeText, QStringLiteral("scheduled successfully"));
    QCOMPARE(Schedule::fromSettings(pane.stored())->startDay, QDate(2026, 3, 2));
}

void SchedulePaneTest::nextBackupIsShown_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("endIn");          // days from today; -1: never
    QTest::addColumn<QString>("minute");     // typed into the hourly minute field
    QTest::addColumn<QStringList>("shown");  // after saving, then after each later run
    QTest::addRow("every day, never ending") << "daily" << -1 << ""
                                             << QStringList{"Next backup: Saturday, 28 March 2026 10:15",
                                                            "Next backup: Sunday, 29 March 2026 10:15",
                                                            "Next backup: Monday, 30 March 2026 10:15"};
    // Minute 05 of the current hour was over ten minutes ago at 09:15:40, so the first run is at
    // 10:05.
    QTest::addRow("every hour at minute 05") << "hourly" << -1 << "05"
                                             << QStringList{"Next backup: Saturday, 28 March 2026 10:05",
                                                            "Next backup: Saturday, 28 March 2026 11:05"};
    // The only run is today at 10:15:40. Once it is over, the text has to tell an ended schedule
    // from one that is switched off.
    QTest::addRow("ends today, runs out while open")
        << "daily" << 0 << ""
        << QStringList{"Next backup: Saturday, 28 March 2026 10:15",
                       "Next backup: none left (the schedule has ended)"};
}

void SchedulePaneTest::nextBackupIsShown() {
    QFETCH(QString, mode);
    QFETCH(int, endIn);
    QFETCH(QString, minute);
    QFETCH(QStringList, shown);
    Pane pane;
    ScheduleViewController& v = *pane.view;
    v.show();
    // The clicks and keys below go to a real window, so it must be on screen before a field can
    // take the focus.
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    if (mode == "hourly") {
        pane.chooseMode(1);
        v.minutePicker()->setFocus();
        // With the shown minute selected, the typed digits replace it.
        v.minutePicker()->selectAll();
        QTest::keyClicks(v.minutePicker(), minute);
    }
    // For -1 the end mode is left as the pane opened it, "Never", and saving must then store no
    // end day at all.
    if (endIn >= 0) pane.pick(kToday, kToday.addDays(endIn), v.datePicker()->time());
    QTest::mouseClick(v.btnSchedule(), Qt::LeftButton);
    QCOMPARE(pane.presenter.shown.last().informativeText, QStringLiteral("scheduled successfully"));
    QCOMPARE(pane.stored().objectForKey(mk::keys::ScheduleEndDate).isValid(), endIn >= 0);
    QCOMPARE(v.lblNextBackup()->text(), shown[0]);
    // Each run moves the text on to the next, as it happens.
    for (qsizetype i = 1; i < shown.size(); ++i) {
        // The clock is put exactly on the armed moment and check() is called by hand, so the run
        // happens without waiting for a timer. The next round reads the newly armed date.
        pane.clock.set(*pane.scheduler->schedulerDate());
        pane.scheduler->check();
        QCOMPARE(v.lblNextBackup()->text(), shown[i]);
    }
}

// A stored end day is shown and stays stored as it was when the pane opens.
void SchedulePaneTest::storedEndDayIsKept() {
    Pane pane;
    const QDateTime end(kToday.addDays(20), QTime(23, 59, 59));
    {
        SettingsStore seed(paths::settingsFile());
        seed.setBool(mk::keys::ScheduleOn, true);
        seed.setDate(mk::keys::ScheduleStartDate, QDateTime(kToday, QTime(0, 0, 1)));
        seed.setDate(mk::keys::ScheduleEndDate, end);
        // 35999 seconds after 00:00:01 is 10:00:00, still ahead of the clock, so the next backup
        // is today.
        seed.setDouble(mk::keys::ScheduleTime, 10 * 3600 - 1);
    }
    pane.reopen();
    ScheduleViewController& v = *pane.view;
    v.show();
    QCOMPARE(v.endMode()->currentText(), QStringLiteral("On day"));
    QVERIFY(v.endDatePicker()->isEnabled());
    QCOMPARE(v.endDatePicker()->date(), end.date());
    QCOMPARE(v.lblNextBackup()->text(), QStringLiteral("Next backup: Saturday, 28 March 2026 10:00"));
    // Filling the pickers while the pane opens must not write their values back, so the file still
    // has 17 April, 23:59:59.
    QCOMPARE(pane.stored().objectForKey(mk::keys::ScheduleEndDate).toDateTime(), end);
}

// A click into a time field, then digits: the section clicked takes them, as
// it does after Tab, with nothing selected by hand first.
void SchedulePaneTest::clickThenTypeATime_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("clickAt");  // the text the click lands on
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    // Two digits fill the hours and the entry moves on to the minutes: "09", then "30". The
    // seconds keep their 40.
    QTest::addRow("daily time, hours") << "datePicker"
                                       << "10"
                                       << "0930"
                                       << "09:30:40";
    QTest::addRow("daily time, minutes") << "datePicker"
                                         << "15"
                                         << "45"
                                         << "10:45:40";
    QTest::addRow("hourly minute") << "minutePicker"
                                   << "15"
                                   << "07"
                                   << "07";
}

void SchedulePaneTest::clickThenTypeATime() {
    QFETCH(QString, field);
    QFETCH(QString, clickAt);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    Pane pane;  // 09:15:40: the daily time shows 10:15:40, the minute 15
    ScheduleViewController& v = *pane.view;
    // The minute field is hidden in the daily mode, so the mode has to change before the field can
    // be clicked.
    if (field == "minutePicker") pane.chooseMode(1);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    auto* edit = v.findChild<QTimeEdit*>(field);
    QVERIFY(edit && edit->isVisible());
    auto* line = edit->findChild<QLineEdit*>();
    const QString text = line->text();
    // The first match is the one wanted: in "10:15:40" the text "10" is at 0 and "15" at 3, which
    // puts the click at position 1 or 4.
    const int at = int(text.indexOf(clickAt));
    QVERIFY2(at >= 0, qPrintable(text));
    // Where the pointer goes: between the section's two digits.
    line->setCursorPosition(at + 1);
    // The cursor's rectangle gives the pixel position for any font or style, so no coordinates are
    // fixed here.
    const QPoint inside = line->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    // The cursor goes back to the start so that the click alone decides which section takes the
    // digits.
    line->setCursorPosition(0);
    QTest::mouseClick(line, Qt::LeftButton, {}, inside);
    QTest::keyClicks(edit, keys);
    QCOMPARE(line->text(), shown);
}

QTEST_MAIN(SchedulePaneTest)
#include "tst_schedule_pane.moc"
