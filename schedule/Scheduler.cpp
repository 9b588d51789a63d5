#include "schedule/Scheduler.h"

#include <algorithm>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Log.h"

namespace mk {

namespace {

QString shown(const QDateTime& at) {
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A line of the transaction log, which the log views then show.
void logLine(const QString& line) {
    mkLog(line);
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

// The timer's next wake-up: the run itself, or sooner to look at the wall clock again.
int untilNextLook(const QDateTime& now, const QDateTime& run) {
    return int(std::clamp<qint64>(now.msecsTo(run), 1, Scheduler::kCheckEveryMsecs));
}

}  // namespace

Scheduler::Scheduler(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setSingleShot(true);
    // A coarse timer may wake a minute's 5 % late; a run is meant to start on time.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Scheduler::check);
}

Scheduler& Scheduler::shared() {
    // Made on first use and never destroyed, so its timer is never torn down
    // after the application object is gone.
    static Scheduler* scheduler = new Scheduler;
    return *scheduler;
}

bool Scheduler::isOn() const { return SettingsStore::standard().boolForKey(keys::ScheduleOn); }

Scheduler::SaveResult Scheduler::scheduleBackup(const Schedule& schedule) {
    if (schedule.hasEndDay() && schedule.startDay > schedule.endDay) return SaveResult::StartAfterEnd;
    const QDateTime now = clock_.currentDateTime();
    const std::optional<QDateTime> next = schedule.nextRun(now);
    if (!next) return SaveResult::Expired;

    using schedule_dates::getTImeDateAdding;
    SettingsStore& settings = SettingsStore::standard();
    settings.setObjectDeferred(keys::ScheduleOn, true);
    settings.setObjectDeferred(keys::ScheduleStartDate,
                               getTImeDateAdding(schedule.startDay.startOfDay(), 0, 0, 1));
    // No end day is kept as the key's absence, which the stored form allows
    // and which an older version reads as a schedule with no run.
    settings.setObjectDeferred(keys::ScheduleEndDate,
                               schedule.hasEndDay()
                                   ? QVariant(getTImeDateAdding(schedule.endDay.startOfDay(), 23, 59, 59))
                                   : QVariant());
    settings.setObjectDeferred(keys::ScheduleTime, schedule.time);
    settings.setObjectDeferred(keys::ScheduleType, qint64(schedule.type));
    settings.setObjectDeferred(keys::ScheduleHourly, schedule.hourly);
    // Runs before the moment of saving are not owed.
    settings.setObjectDeferred(keys::ScheduleLastRun, now);
    settings.synchronize();

    disarm();
    schedule_ = schedule;
    handledUntil_ = now;
    schedulerDate_ = next;
    timer_.start(untilNextLook(now, *next));
    logLine(QStringLiteral("Backups scheduled %1 from %2 to %3; the next starts at %4")
                .arg(schedule.repetitionName(), schedule.startDay.toString(Qt::ISODate),
                     schedule.hasEndDay() ? schedule.endDay.toString(Qt::ISODate) : QStringLiteral("no end"),
                     shown(*next)));
    emit scheduleChanged();
    return SaveResult::Scheduled;
}

Alert Scheduler::alertFor(SaveResult result) {
    Alert alert;
    // Saved is good news; the refusals are warnings.
    alert.messageText = QStringLiteral("The schedule was not saved");
    switch (result) {
        case SaveResult::StartAfterEnd:
            alert.informativeText = QStringLiteral("Start Date should not be greater than End Date.");
            break;
        case SaveResult::Expired:
            alert.informativeText = QStringLiteral("Scheduler time already expired.");
            break;
        case SaveResult::Scheduled:
            alert.messageText = QStringLiteral("The schedule was saved");
            alert.style = AlertStyle::Informational;
            alert.informativeText = QStringLiteral("scheduled successfully");
            break;
    }
    return alert;
}

void Scheduler::switchOff() {
    disarm();
    SettingsStore::standard().setBool(keys::ScheduleOn, false);
    logLine(QStringLiteral("Scheduled backups are switched off"));
    emit scheduleChanged();
}

void Scheduler::storeSelection(ScheduleType type, bool hourly) {
    SettingsStore& settings = SettingsStore::standard();
    settings.setObjectDeferred(keys::ScheduleType, qint64(type));
    settings.setObjectDeferred(keys::ScheduleHourly, hourly);
}

void Scheduler::disarm() {
    timer_.stop();
    schedule_.reset();
    schedulerDate_.reset();
    catchUpNoticed_ = false;
}

void Scheduler::startIfScheduled() {
    disarm();
    SettingsStore& settings = SettingsStore::standard();
    if (!settings.boolForKey(keys::ScheduleOn)) return;
    const QDateTime now = clock_.currentDateTime();
    schedule_ = Schedule::fromSettings(settings);
    handledUntil_ = settings.dateForKey(keys::ScheduleLastRun);
    if (!handledUntil_.isValid()) {
        // Stored by a version that did not keep it: nothing before now is owed.
        handledUntil_ = now;
        settings.setDate(keys::ScheduleLastRun, now);
    }
    const std::optional<QDateTime> due = dueRun(now);
    schedulerDate_ = schedule_ ? schedule_->nextRun(now) : std::nullopt;
    if (!due && !schedulerDate_) {
        logLine(QStringLiteral("The stored schedule has no run left; it is switched off"));
        switchOff();
        return;
    }
    if (schedulerDate_) logLine(QStringLiteral("Next scheduled backup at %1").arg(shown(*schedulerDate_)));
    // The first look comes from the event loop, never from inside the launch.
    timer_.start(due ? 0 : untilNextLook(now, *schedulerDate_));
}

std::optional<QDateTime> Scheduler::dueRun(const QDateTime& now) const {
    if (!schedule_) return std::nullopt;
    // Nothing starts after the end day, not even a missed run.
    if (schedule_->hasEndDay() && now.toLocalTime().date() > schedule_->endDay) return std::nullopt;
    const std::optional<QDateTime> last = schedule_->lastRunAtOrBefore(now);
    if (!last || (handledUntil_.isValid() && *last <= handledUntil_)) return std::nullopt;
    return last;
}

void Scheduler::check() {
    if (!schedule_) return;
    const QDateTime now = clock_.currentDateTime();
    if (const std::optional<QDateTime> due = dueRun(now)) {
        const bool late = due->secsTo(now) > kLateAfterSecs;
        if (late && !catchUpNoticed_) {
            catchUpNoticed_ = true;
            logLine(QStringLiteral("The scheduled backup of %1 was missed (Morrowkeep was not running or the "
                                   "computer was asleep); one backup starts in %2 seconds")
                        .arg(shown(*due))
                        .arg(kCatchUpDelayMsecs / 1000));
            timer_.start(kCatchUpDelayMsecs);
            return;
        }
        catchUpNoticed_ = false;
        handledUntil_ = now;
        SettingsStore::standard().setDate(keys::ScheduleLastRun, now);
        logLine(late ? QStringLiteral("Starting the missed scheduled backup of %1").arg(shown(*due))
                     : QStringLiteral("Scheduled backup of %1 starts").arg(shown(*due)));
        EventBus::defaultCenter().post(events::BackupNow);
        if (!schedule_) return;  // a listener switched the schedule off
    }
    const std::optional<QDateTime> before = schedulerDate_;
    schedulerDate_ = schedule_->nextRun(now);
    if (!schedulerDate_) {
        logLine(QStringLiteral("The schedule has no run left after %1")
                    .arg(schedule_->endDay.toString(Qt::ISODate)));
        disarm();
        emit scheduleChanged();
        return;
    }
    timer_.start(untilNextLook(now, *schedulerDate_));
    if (schedulerDate_ != before) emit schedulerDateChanged();
}

}  // namespace mk
