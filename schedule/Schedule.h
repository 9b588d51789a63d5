#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

namespace mk {

class SettingsStore;

// The repetition, by its stored raw value ("ScheduleType").
enum class ScheduleType { Daily = 0, Weekly = 1, Monthly = 2, Yearly = 3 };

// Nothing for a raw value that names no repetition.
std::optional<ScheduleType> scheduleTypeFromRaw(qint64 raw);

// The date arithmetic of the stored keys, in local time.
namespace schedule_dates {
// The local day of `date` at the given time of day ("ScheduleStartDate" is its
// first day at 00:00:01, "ScheduleEndDate" its last at 23:59:59).
QDateTime getTImeDateAdding(const QDateTime& date, int hour, int minute, int second);
// A time of day as "ScheduleTime" keeps it: seconds counted from 00:00:01
// (14:30:00 is 52199, 00:00:00 is -1). Counted on the clock face, so a day
// with a daylight-saving change gives the same number.
double getTimeAt0Date(const QTime& time);
// A moment as a person reads it: the locale's long day and its time of day
// without seconds, minutes always two digits ("Saturday, 28 March 2026 10:05").
QString shownDayAndTime(const QDateTime& at);
}  // namespace schedule_dates

// What the schedule pane and `--schedule` say of the next backup: its day and
// time, "none left" when a schedule that is on has run out, "none" when off.
QString nextBackupText(bool on, const std::optional<QDateTime>& next);

// One schedule: between which days, at what time, how often. Runs keep their
// local clock time across daylight-saving changes; a month or year step keeps
// the start day's date (the month's last day where it is shorter, 28 February
// for 29 February); the hourly mode runs every hour at the minute of the
// chosen time (its seconds are not used).
struct Schedule {
    QDate startDay;
    QDate endDay;     // invalid: no end day, the schedule never runs out
    double time = 0;  // as "ScheduleTime"
    ScheduleType type = ScheduleType::Daily;
    bool hourly = false;

    // The chosen time of day; invalid when `time` lies outside a day.
    QTime timeOfDay() const;

    // The first run strictly after `after`; nothing when none is left.
    std::optional<QDateTime> nextRun(const QDateTime& after) const;
    // The last run at or before `at`; nothing before the first.
    std::optional<QDateTime> lastRunAtOrBefore(const QDateTime& at) const;

    bool hasEndDay() const { return endDay.isValid(); }

    // The schedule's keys as they are stored; nothing when the start day or
    // time is missing or not of its kind, or an end day is not a date. An
    // absent "ScheduleEndDate" is a schedule with no end day. A missing or unknown
    // repetition reads as daily.
    static std::optional<Schedule> fromSettings(const SettingsStore& settings);

    // "daily", "weekly", "monthly", "yearly" or "hourly".
    QString repetitionName() const;

    bool operator==(const Schedule&) const = default;

  private:
    QDateTime run(qint64 index) const;
    qint64 indexNotAfter(const QDateTime& at) const;
    bool inSchedule(const QDateTime& run) const;
    bool pastEnd(const QDateTime& run) const;
};

}  // namespace mk
