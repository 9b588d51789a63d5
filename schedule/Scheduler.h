#pragma once
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <optional>

#include "platform/Presenter.h"
#include "schedule/Clock.h"
#include "schedule/Schedule.h"

namespace mk {

// The schedule the application carries out: saved from the pane, stored in
// the settings, armed at start-up, and a timer that posts "BackupNow" at each
// run. One per process (shared()); the pane edits that one. Main thread only.
//
// The timer never sleeps longer than a minute: each wake-up compares the wall
// clock with the stored schedule, so a suspend or a clock change neither
// shifts the runs nor loses one. A run missed while the app was not running
// or the machine slept starts one backup shortly after launch or wake-up.
class Scheduler : public QObject {
    Q_OBJECT
  public:
    explicit Scheduler(Clock& clock = Clock::system(), QObject* parent = nullptr);

    static Scheduler& shared();

    Clock& clock() const { return clock_; }

    enum class SaveResult { Scheduled, StartAfterEnd, Expired };
    // The save checks: a schedule that starts after it ends, or has no run
    // after now, is refused and nothing is stored; otherwise it is stored,
    // switched on and armed.
    SaveResult scheduleBackup(const Schedule& schedule);
    // What the user is told after a save.
    static Alert alertFor(SaveResult result);

    // Switches the schedule off; its days and time stay stored.
    void switchOff();
    // Stores the pane's repetition and mode without a flush, as the switch does.
    void storeSelection(ScheduleType type, bool hourly);

    // Loads the stored schedule and arms it (at start-up and when the pane
    // loads). A stored schedule with no run left is switched off.
    void startIfScheduled();

    bool isOn() const;
    // The next run of the armed schedule; nothing when it is not armed.
    std::optional<QDateTime> schedulerDate() const { return schedulerDate_; }
    bool isArmed() const { return schedule_.has_value(); }
    // When the timer next wakes up, from now; -1 when it is stopped.
    int msecsToNextCheck() const { return timer_.isActive() ? timer_.remainingTime() : -1; }

    // The timer's action: starts a backup when a run is due and not yet
    // started, then sets the timer for the next run.
    void check();

    // At most this long between two looks at the wall clock.
    static constexpr int kCheckEveryMsecs = 60 * 1000;
    // A run noticed this late was missed (the app was not running or the
    // machine slept); it starts after kCatchUpDelayMsecs, when the desktop and
    // the network have had a moment to come up.
    static constexpr qint64 kLateAfterSecs = 120;
    static constexpr int kCatchUpDelayMsecs = 30 * 1000;

  signals:
    // The stored schedule was saved, switched off or ran out.
    void scheduleChanged();
    // The next run moved on after a run started.
    void schedulerDateChanged();

  private:
    void arm(const QDateTime& now);
    void disarm();
    std::optional<QDateTime> dueRun(const QDateTime& now) const;

    Clock& clock_;
    QTimer timer_;
    std::optional<Schedule> schedule_;  // armed
    std::optional<QDateTime> schedulerDate_;
    QDateTime handledUntil_;  // runs at or before it were started or not owed
    bool catchUpNoticed_ = false;
};

}  // namespace mk
