/*
 * Shows the backup schedule in a form, and passes what the user sets there to the scheduler. The
 * constructor builds the controls, sets the date limits, fills the fields from the settings or
 * with defaults, and only then listens to the scheduler and the settings store. The Schedule
 * button and ticking the switch both go through save(), which reads the form with shownSchedule()
 * and reports the result in a modal alert. Unticking the switch turns the schedule off and puts
 * the defaults back. Changes made elsewhere come back by signals and update the switch and the
 * next-backup line.
 */
#include "preferences/ScheduleViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/AppSettings.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Presenter.h"
#include "platform/widgets/SectionTyping.h"

namespace mk {

namespace {
// Signed 32-bit seconds from the start of 2001 run out on 19 January 2069, so the end of 2068
// closes the last full year that fits.
const QDate kLastStorableDay(2068, 12, 31);
}  // namespace

ScheduleViewController::ScheduleViewController(QWidget* parent, Presenter* presenter, Scheduler* scheduler)
    : QWidget(parent), presenter_(presenter), scheduler_(scheduler ? *scheduler : Scheduler::shared()) {
    setObjectName(QStringLiteral("ScheduleViewControllerID"));
    buildControls();

    // View loaded: no day before today can be picked (a stored one excepted).
    const QDate today = scheduler_.clock().currentDateTime().toLocalTime().date();
    // The limits are set before the fields are filled, because showStored() may lower the minimum
    // for an older stored day. Set afterwards, they would push that day up to today.
    startDatePicker_->setMinimumDate(today);
    endDatePicker_->setMinimumDate(today);
    // The settings file keeps a date as 32-bit seconds from 2001, so up to January 2069.
    startDatePicker_->setMaximumDate(kLastStorableDay);
    endDatePicker_->setMaximumDate(kLastStorableDay);
    getDataFromDefaultsorSetCurrentTime();
    // The pane follows the schedule it edits, e.g. when one with no run left
    // is switched off, whoever stored the switch.
    const auto showSwitch = [this] {
        const bool on = scheduler_.isOn();
        // The defaults are put back only when the box goes from on to off. While the schedule is
        // already off, further signals leave the user's unsaved entries alone, and one change
        // announced by both signals resets the form once.
        if (!on && isBackupOn_->isChecked()) showDefaults();
        isBackupOn_->setChecked(on);
        showNextBackup();
    };
    connect(&scheduler_, &Scheduler::scheduleChanged, this, showSwitch);
    connect(&SettingsStore::standard(), &SettingsStore::changed, this, [showSwitch](SettingName key) {
        if (key == keys::ScheduleOn) showSwitch();
    });
    connect(&scheduler_, &Scheduler::schedulerDateChanged, this, &ScheduleViewController::showNextBackup);
    // Called after the connections are made, so a change the scheduler announces while starting
    // reaches the pane.
    scheduler_.startIfScheduled();
    showNextBackup();
    lblAppInfo_->setText(
        QStringLiteral("%1 ver. %2 (build %3)")
            .arg(app_settings::bundleName(), app_settings::versionString(), app_settings::buildNumber()));
}

void ScheduleViewController::buildControls() {
    btnSelectBackupType_ = new QComboBox(this);
    btnSelectBackupType_->setObjectName(QStringLiteral("btnSelectBackupType"));
    // The order matters: hourlyChosen() and showStored() take index 1 as the hourly mode.
    btnSelectBackupType_->addItems({SetDailyTime, EveryHour});
    scheduleType_ = new QComboBox(this);
    scheduleType_->setObjectName(QStringLiteral("scheduleType"));
    // In ScheduleType order: the index is the stored raw value.
    scheduleType_->addItems({QStringLiteral("Every Day"), QStringLiteral("Every Week"),
                             QStringLiteral("Every Month"), QStringLiteral("Every Year")});
    startDatePicker_ = new QDateEdit(this);
    startDatePicker_->setObjectName(QStringLiteral("startDatePicker"));
    startDatePicker_->setCalendarPopup(true);
    endDatePicker_ = new QDateEdit(this);
    endDatePicker_->setObjectName(QStringLiteral("endDatePicker"));
    endDatePicker_->setCalendarPopup(true);
    endMode_ = new QComboBox(this);
    endMode_->setObjectName(QStringLiteral("endMode"));
    // Index 1 must stay the entry with an end day: shownSchedule(), showStored() and the
    // connection below test for it.
    endMode_->addItems({EndNever, EndOnDay});
    // Tab reaches the end choice before the day it enables.
    setTabOrder(startDatePicker_, endMode_);
    setTabOrder(endMode_, endDatePicker_);
    txtStartOn_ = new QLabel(QStringLiteral("Start at:"), this);
    txtStartOn_->setObjectName(QStringLiteral("txtStartOn"));
    // A time of day, any of the day's: one earlier than now first runs tomorrow.
    datePicker_ = new QTimeEdit(this);
    datePicker_->setObjectName(QStringLiteral("datePicker"));
    datePicker_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    txtStartOn_->setBuddy(datePicker_);
    // The hourly mode runs at a minute of every hour; its seconds are not used.
    minutePicker_ = new QTimeEdit(this);
    minutePicker_->setObjectName(QStringLiteral("minutePicker"));
    // Only the minute can be edited, so the hour of this field means nothing and is never read.
    minutePicker_->setDisplayFormat(QStringLiteral("mm"));
    auto* everyHour = new QLabel(QStringLiteral("every hour at minute"), this);
    everyHour->setBuddy(minutePicker_);
    lblNextBackup_ = new QLabel(this);
    lblNextBackup_->setObjectName(QStringLiteral("lblNextBackup"));
    isBackupOn_ = new QCheckBox(QStringLiteral("Scheduled backups on"), this);
    isBackupOn_->setObjectName(QStringLiteral("isBackupOn"));
    btnSchedule_ = new QPushButton(QStringLiteral("Schedule"), this);
    btnSchedule_->setObjectName(QStringLiteral("btnSchedule"));
    lblAppInfo_ = new QLabel(this);
    lblAppInfo_->setObjectName(QStringLiteral("lblAppInfo"));
    for (QDateTimeEdit* field :
         {static_cast<QDateTimeEdit*>(startDatePicker_), static_cast<QDateTimeEdit*>(endDatePicker_),
          static_cast<QDateTimeEdit*>(datePicker_), static_cast<QDateTimeEdit*>(minutePicker_)})
        selectSectionOnClick(field);
    const QList<std::pair<QWidget*, QString>> names{{btnSelectBackupType_, QStringLiteral("Backup")},
                                                    {scheduleType_, QStringLiteral("Repeat")},
                                                    {startDatePicker_, QStringLiteral("Start day")},
                                                    {endMode_, QStringLiteral("End")},
                                                    {endDatePicker_, QStringLiteral("End day")},
                                                    {datePicker_, QStringLiteral("Start at")},
                                                    {minutePicker_, QStringLiteral("Minute of every hour")}};
    for (const auto& [control, name] : names) control->setAccessibleName(name);

    // activated comes only from the user's choice, not from setCurrentIndex(), so showStored() has
    // to call selectBackupType() itself.
    connect(btnSelectBackupType_, &QComboBox::activated, this, &ScheduleViewController::selectBackupType);
    connect(btnSchedule_, &QPushButton::clicked, this, &ScheduleViewController::scheduleBackup);
    // Only the user's click acts; the pane setting the box does not.
    connect(isBackupOn_, &QCheckBox::clicked, this, &ScheduleViewController::removeScheduledData);
    // currentIndexChanged also comes when the code sets the index, so showStored() and
    // showDefaults() switch the end day field through it.
    connect(endMode_, &QComboBox::currentIndexChanged, this, [this](int index) { showEndMode(index == 1); });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Backup:"), btnSelectBackupType_);
    form->addRow(QStringLiteral("Repeat:"), scheduleType_);
    form->addRow(QStringLiteral("Start day:"), startDatePicker_);
    auto* endRow = new QHBoxLayout;
    endRow->addWidget(endMode_);
    endRow->addWidget(endDatePicker_, 1);
    form->addRow(QStringLiteral("End day:"), endRow);
    form->addRow(txtStartOn_, datePicker_);
    hourlyRow_ = new QWidget(this);
    auto* hourly = new QHBoxLayout(hourlyRow_);
    hourly->setContentsMargins(0, 0, 0, 0);
    hourly->addWidget(everyHour);
    hourly->addWidget(minutePicker_);
    hourly->addStretch();
    form->addRow(QString(), hourlyRow_);
    hourlyRow_->hide();
    // The end choice already stands at index 0, so setting it to 0 later sends no signal; the end
    // day field has to be disabled here by hand.
    showEndMode(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(isBackupOn_);
    buttons->addStretch();
    buttons->addWidget(btnSchedule_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(lblNextBackup_);
    layout->addStretch();
    layout->addWidget(lblAppInfo_);
}

bool ScheduleViewController::hourlyChosen() const { return btnSelectBackupType_->currentIndex() == 1; }

// Reads the form without changing anything. The end day is filled in only when the end choice asks
// for one; otherwise it keeps the default of Schedule, which stands for no end.
Schedule ScheduleViewController::shownSchedule() const {
    Schedule schedule;
    schedule.startDay = startDatePicker_->date();
    if (endMode_->currentIndex() == 1) schedule.endDay = endDatePicker_->date();
    QTime time = datePicker_->time();
    // Hourly mode keeps the hour of the hidden daily field and takes the minute from its own:
    // 14:25:30 with minute 10 gives 14:10:00.
    if (hourlyChosen()) time = QTime(time.hour(), minutePicker_->time().minute(), 0);
    schedule.time = schedule_dates::getTimeAt0Date(time);
    // The index is turned into a type by its raw value; an index that matches none, such as -1 for
    // no selection, falls back to daily.
    schedule.type = scheduleTypeFromRaw(scheduleType_->currentIndex()).value_or(ScheduleType::Daily);
    schedule.hourly = hourlyChosen();
    return schedule;
}

// Stores the form's schedule and sets the switch to match the result before the alert opens, so
// the box is already right behind it. Results other than Expired and Scheduled leave the box
// alone, which is why removeScheduledData() handles StartAfterEnd itself.
Scheduler::SaveResult ScheduleViewController::save() {
    const Scheduler::SaveResult result = scheduler_.scheduleBackup(shownSchedule());
    if (result == Scheduler::SaveResult::Expired) isBackupOn_->setChecked(false);
    if (result == Scheduler::SaveResult::Scheduled) isBackupOn_->setChecked(true);
    Presenter& shown = presenter_ ? *presenter_ : presenter();
    shown.runModal(Scheduler::alertFor(result));
    return result;
}

void ScheduleViewController::scheduleBackup() { save(); }

// Receives the state the box has after the click: true saves the form as a new schedule, false
// switches the schedule off.
void ScheduleViewController::removeScheduledData(bool on) {
    if (on) {
        // A refused start day leaves the switch as it was before the click.
        if (save() == Scheduler::SaveResult::StartAfterEnd) isBackupOn_->setChecked(false);
    } else {
        scheduler_.switchOff();
        // The click has already unticked the box, so the handler for scheduler changes sees no
        // step from on to off and leaves the fields. They are therefore reset here.
        getDataFromDefaultsorSetCurrentTime();
    }
    // Runs after both branches, even when the save was refused. showDefaults() does not touch the
    // repeat and mode choices, so what is stored after switching off is still what the user had
    // picked.
    scheduler_.storeSelection(
        scheduleTypeFromRaw(scheduleType_->currentIndex()).value_or(ScheduleType::Daily), hourlyChosen());
}

void ScheduleViewController::getDataFromDefaultsorSetCurrentTime() {
    if (SettingsStore::standard().boolForKey(keys::ScheduleOn))
        showStored();
    else
        showDefaults();
}

void ScheduleViewController::showStored() {
    const SettingsStore& settings = SettingsStore::standard();
    // A stored day before today is shown as it is, not moved to today.
    const auto showDay = [&settings](QDateEdit* picker, SettingKey<QDateTime> key) {
        const QVariant stored = settings.value(key);
        // With nothing stored the picker keeps the date it has.
        if (!stored.isValid()) return;
        const QDate day = stored.toDateTime().toLocalTime().date();
        // With today 10 March and a stored 2 March, the minimum drops to 2 March; otherwise the
        // picker could not take that date.
        if (day < picker->minimumDate()) picker->setMinimumDate(day);
        picker->setDate(day);
    };
    showDay(startDatePicker_, keys::ScheduleStartDate);
    showDay(endDatePicker_, keys::ScheduleEndDate);
    // An absent end day is a schedule with no end.
    endMode_->setCurrentIndex(settings.value(keys::ScheduleEndDate).isValid() ? 1 : 0);
    if (const QVariant time = settings.value(keys::ScheduleTime); time.isValid()) {
        Schedule stored;
        stored.time = time.toDouble();
        // A stored number that gives no valid time of day leaves both time fields as they were.
        if (stored.timeOfDay().isValid()) {
            datePicker_->setTime(stored.timeOfDay());
            // The minute field is filled in daily mode too, so changing to hourly starts from the
            // same minute.
            minutePicker_->setTime(QTime(0, stored.timeOfDay().minute()));
        }
    }
    if (const QVariant type = settings.value(keys::ScheduleType); type.isValid())
        if (const auto raw = scheduleTypeFromRaw(type.toLongLong()))
            scheduleType_->setCurrentIndex(int(*raw));
    const int mode = settings.boolForKey(keys::ScheduleHourly) ? 1 : 0;
    btnSelectBackupType_->setCurrentIndex(mode);
    selectBackupType(mode);
    isBackupOn_->setChecked(true);
}

// Resets the switch, days, end choice and times, but not the repeat and mode choices.
void ScheduleViewController::showDefaults() {
    isBackupOn_->setChecked(false);
    const QDateTime now = scheduler_.clock().currentDateTime().toLocalTime();
    startDatePicker_->setDate(now.date());
    endDatePicker_->setDate(now.date());
    // A new schedule keeps running until it is switched off.
    endMode_->setCurrentIndex(0);
    // An hour from now, or the day's last second when that would be tomorrow.
    const QTime time = now.time();
    // At 14:20:05 this gives 15:20:05; at 23:10:00 it gives 23:59:59, since hour 24 would not be a
    // valid QTime.
    datePicker_->setTime(time.hour() == 23 ? QTime(23, 59, 59)
                                           : QTime(time.hour() + 1, time.minute(), time.second()));
    // Taken from the field just set, so it follows the late-evening case too: 59 after 23:00,
    // otherwise the current minute.
    minutePicker_->setTime(QTime(0, datePicker_->time().minute()));
}

// The date stays in the disabled field, so choosing an end day again brings it back.
void ScheduleViewController::showEndMode(bool endsOnDay) { endDatePicker_->setEnabled(endsOnDay); }

void ScheduleViewController::showNextBackup() {
    lblNextBackup_->setText(nextBackupText(scheduler_.isOn(), scheduler_.schedulerDate()));
}

void ScheduleViewController::selectBackupType(int index) {
    // Compares the entry's text rather than its position, unlike hourlyChosen().
    const bool dailyTime = btnSelectBackupType_->itemText(index) == SetDailyTime;
    datePicker_->setVisible(dailyTime);
    txtStartOn_->setVisible(dailyTime);
    hourlyRow_->setVisible(!dailyTime);
    // Every hour has no repetition of its own to choose.
    scheduleType_->setEnabled(dailyTime);
}

void ScheduleViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    window()->setWindowTitle(QStringLiteral("Scheduler"));
    // Only the switch and the next-backup line are refreshed on showing. The other fields are left
    // alone, so unsaved entries survive a change of tab.
    isBackupOn_->setChecked(scheduler_.isOn());
    showNextBackup();
}

}  // namespace mk
