/*
 * Works out when a repeating schedule runs, and words the result as text. Runs are numbered from 0
 * on the start day, and each is computed straight from its number, so a shortened month or a clock
 * change does not shift later runs. Searches take a low guess from indexNotAfter and step upwards
 * through run. The stored time of day is one second less than the seconds since midnight, which
 * timeOfDay undoes.
 */
#include "schedule/Schedule.h"

#include <QLocale>
#include <cmath>

#include "core/Names.h"
#include "core/SettingsStore.h"
#include "core/ShownTime.h"

namespace mk {

namespace {

constexpr qint64 kMsecsPerDay = 24 * 3600 * 1000;
constexpr qint64 kMsecsPerHour = 3600 * 1000;

// `time` on `day` by the local clock. A time that a spring change skips comes
// as far after midnight as it would have, which is the clock's shift later.
QDateTime localAt(const QDate& day, const QTime& time) {
    const QDateTime at(day, time);
    if (at.isValid()) return at;
    // If the clock jumps from 02:00 to 03:00, a run at 02:30 falls 150 minutes after midnight,
    // which reads 03:30.
    return day.startOfDay().addMSecs(time.msecsSinceStartOfDay());
}

}  // namespace

// Only 0 to 3 become a type; fromSettings turns the nullopt for any other number into Daily.
std::optional<ScheduleType> scheduleTypeFromRaw(qint64 raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return ScheduleType(raw);
}

namespace schedule_dates {

QDateTime getTImeDateAdding(const QDateTime& date, int hour, int minute, int second) {
    return localAt(date.toLocalTime().date(), QTime(hour, minute, second));
}

// 09:30 gives 34200 - 1 = 34199, and midnight gives -1, so a negative result can be valid.
double getTimeAt0Date(const QTime& time) { return time.msecsSinceStartOfDay() / 1000.0 - 1; }

QString shownDayAndTime(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    return QStringLiteral("%1 %2").arg(QLocale().toString(local.date(), QLocale::LongFormat),
                                       shownTime(local.time()));
}

}  // namespace schedule_dates

QString nextBackupText(bool on, const std::optional<QDateTime>& next) {
    // Tested first, so a schedule that is off says so even when a next run is passed in.
    if (!on) return QStringLiteral("Next backup: none (scheduled backups are off)");
    if (!next) return QStringLiteral("Next backup: none left (the schedule has ended)");
    return QStringLiteral("Next backup: %1").arg(schedule_dates::shownDayAndTime(*next));
}

QTime Schedule::timeOfDay() const {
    if (!std::isfinite(time)) return {};
    // Adds the missing second back and rounds to whole milliseconds: 34199 gives 34200000, or
    // 09:30. Valid values run from -1 up to just under 86399; others give an invalid time, which
    // nextRun refuses.
    const qint64 msecs = std::llround((time + 1) * 1000);
    if (msecs < 0 || msecs >= kMsecsPerDay) return {};
    return QTime::fromMSecsSinceStartOfDay(int(msecs));
}

QDateTime Schedule::run(qint64 index) const {
    const QTime at = timeOfDay();
    // Hourly overrides the type, and only the minute of the time counts: at minute 15, index 3 is
    // 03:15 on a day without a clock change.
    if (hourly) {
        // Every hour of real time: a repeated autumn hour runs twice, a
        // skipped spring hour not at all.
        return startDay.startOfDay().addMSecs(at.minute() * 60 * 1000 + index * kMsecsPerHour);
    }
    switch (type) {
        case ScheduleType::Daily:
            return localAt(startDay.addDays(index), at);
        case ScheduleType::Weekly:
            return localAt(startDay.addDays(7 * index), at);
        case ScheduleType::Monthly:
            // Counted from the start day each time, so 31 January gives 28
            // February and then 31 March again.
            return localAt(startDay.addMonths(int(index)), at);
        case ScheduleType::Yearly:
            return localAt(startDay.addYears(int(index)), at);
    }
    return {};
}

qint64 Schedule::indexNotAfter(const QDateTime& at) const {
    // A guess at or below the index of the last run before `at`, so the
    // searches walk a few runs however long the schedule is.
    const QDate day = at.toLocalTime().date();
    const qint64 days = startDay.daysTo(day);
    qint64 index = 0;
    if (hourly) {
        // Two less, because the minute can put a run up to 59 minutes into its hour. At 10:30 with
        // minute 45 the guess is 10 - 2 = 8, so the search starts at 08:45.
        index = startDay.startOfDay().secsTo(at) / 3600 - 2;
    } else {
        switch (type) {
            case ScheduleType::Daily:
                index = days - 1;
                break;
            case ScheduleType::Weekly:
                index = days / 7 - 1;
                break;
            case ScheduleType::Monthly:
                // From 31 January to 15 March this gives 3 - 1 - 1 = 1, the February run, and
                // nextRun then steps on to 31 March.
                index = (day.year() - startDay.year()) * 12 + day.month() - startDay.month() - 1;
                break;
            case ScheduleType::Yearly:
                index = day.year() - startDay.year() - 1;
                break;
        }
    }
    // A moment before the start day gives a negative guess, and there is no run before index 0.
    return std::max<qint64>(index, 0);
}

bool Schedule::pastEnd(const QDateTime& run) const {
    // Compares days only, so a run late on the end day still belongs to the schedule.
    return hasEndDay() && run.toLocalTime().date() > endDay;
}

bool Schedule::inSchedule(const QDateTime& run) const {
    const QDate day = run.toLocalTime().date();
    return day >= startDay && (!hasEndDay() || day <= endDay);
}

std::optional<QDateTime> Schedule::nextRun(const QDateTime& after) const {
    if (!startDay.isValid() || !timeOfDay().isValid() || (hasEndDay() && startDay > endDay)) return {};
    for (qint64 index = indexNotAfter(after);; ++index) {
        const QDateTime candidate = run(index);
        if (!candidate.isValid() || pastEnd(candidate)) return std::nullopt;
        // Strictly later: a run exactly at `after` is passed over, so asking again with the
        // returned time moves on to the following run.
        if (candidate > after && inSchedule(candidate)) return candidate;
    }
}

std::optional<QDateTime> Schedule::lastRunAtOrBefore(const QDateTime& at) const {
    if (!startDay.isValid() || !timeOfDay().isValid() || (hasEndDay() && startDay > endDay)) return {};
    std::optional<QDateTime> last;
    for (qint64 index = indexNotAfter(at);; ++index) {
        const QDateTime candidate = run(index);
        if (!candidate.isValid() || candidate > at || pastEnd(candidate)) return last;
        if (inSchedule(candidate)) last = candidate;
    }
}

std::optional<Schedule> Schedule::fromSettings(const SettingsStore& settings) {
    const QVariant start = settings.value(keys::ScheduleStartDate);
    const QVariant end = settings.value(keys::ScheduleEndDate);
    const QVariant time = settings.value(keys::ScheduleTime);
    if (!start.isValid() || !time.isValid()) return std::nullopt;
    Schedule schedule;
    schedule.startDay = start.toDateTime().toLocalTime().date();
    if (end.isValid()) {
        schedule.endDay = end.toDateTime().toLocalTime().date();
        // A missing end means no end day, but one that cannot be read rejects the whole schedule
        // rather than letting it run on without end.
        if (!schedule.endDay.isValid()) return std::nullopt;
    }
    schedule.time = time.toDouble();
    const QVariant type = settings.value(keys::ScheduleType);
    if (type.isValid()) schedule.type = scheduleTypeFromRaw(type.toLongLong()).value_or(ScheduleType::Daily);
    schedule.hourly = settings.boolForKey(keys::ScheduleHourly);
    return schedule;
}

QString Schedule::repetitionName() const {
    if (hourly) return QStringLiteral("hourly");
    switch (type) {
        case ScheduleType::Daily:
            return QStringLiteral("daily");
        case ScheduleType::Weekly:
            return QStringLiteral("weekly");
        case ScheduleType::Monthly:
            return QStringLiteral("monthly");
        case ScheduleType::Yearly:
            return QStringLiteral("yearly");
    }
    return {};
}

}  // namespace mk
