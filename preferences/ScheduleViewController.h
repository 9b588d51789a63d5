#pragma once
#include <QWidget>

#include "schedule/Scheduler.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace mk {

class Presenter;

// The "Scheduler" pane ("ScheduleViewControllerID"): start day, end day, time
// of day, repetition and mode of the schedule, the button that saves it and
// the switch. It edits the application's one Scheduler, which is armed at
// start-up whether or not this pane is ever made.
class ScheduleViewController : public QWidget {
    Q_OBJECT
  public:
    // Alerts go to `presenter` (the process-wide one when null); the schedule
    // is `scheduler` (the shared one when null).
    explicit ScheduleViewController(QWidget* parent = nullptr, Presenter* presenter = nullptr,
                                    Scheduler* scheduler = nullptr);

    // The mode pop-up's items.
    static inline const QString SetDailyTime = QStringLiteral("Set Daily Time");
    static inline const QString EveryHour = QStringLiteral("Every Hour");
    // The end pop-up's items: no end day (the default), or the end picker's day.
    static inline const QString EndNever = QStringLiteral("Never");
    static inline const QString EndOnDay = QStringLiteral("On day");

    QLabel* txtStartOn() const { return txtStartOn_; }
    QComboBox* btnSelectBackupType() const { return btnSelectBackupType_; }
    QComboBox* scheduleType() const { return scheduleType_; }
    QDateEdit* startDatePicker() const { return startDatePicker_; }
    QTimeEdit* datePicker() const { return datePicker_; }
    QCheckBox* isBackupOn() const { return isBackupOn_; }
    QDateEdit* endDatePicker() const { return endDatePicker_; }
    QComboBox* endMode() const { return endMode_; }
    // The hourly mode's minute ("every hour at minute MM").
    QTimeEdit* minutePicker() const { return minutePicker_; }
    QLabel* lblNextBackup() const { return lblNextBackup_; }
    QPushButton* btnSchedule() const { return btnSchedule_; }
    QLabel* lblAppInfo() const { return lblAppInfo_; }

    // The schedule button: saves what the pane shows, with its alert.
    void scheduleBackup();
    // The switch's action, given its new state.
    void removeScheduledData(bool on);
    // Shows the stored schedule when it is on, the defaults otherwise.
    void getDataFromDefaultsorSetCurrentTime();
    // The mode pop-up's action: the time is chosen only for the daily time.
    void selectBackupType(int index);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    Scheduler::SaveResult save();
    Schedule shownSchedule() const;
    void showDefaults();
    void showStored();
    bool hourlyChosen() const;
    void showEndMode(bool endsOnDay);
    void showNextBackup();

    Presenter* presenter_;
    Scheduler& scheduler_;
    QLabel* txtStartOn_ = nullptr;
    QComboBox* btnSelectBackupType_ = nullptr;
    QComboBox* scheduleType_ = nullptr;
    QDateEdit* startDatePicker_ = nullptr;
    QTimeEdit* datePicker_ = nullptr;
    QCheckBox* isBackupOn_ = nullptr;
    QDateEdit* endDatePicker_ = nullptr;
    QComboBox* endMode_ = nullptr;
    QWidget* hourlyRow_ = nullptr;
    QTimeEdit* minutePicker_ = nullptr;
    QLabel* lblNextBackup_ = nullptr;
    QPushButton* btnSchedule_ = nullptr;
    QLabel* lblAppInfo_ = nullptr;
};

}  // namespace mk
