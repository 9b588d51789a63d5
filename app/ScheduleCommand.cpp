#include "app/HeadlessCommands.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/CommandOutput.h"
#include "schedule/Clock.h"
#include "schedule/Schedule.h"

namespace mk {

namespace {
void print(const QString& key, const QString& value) {
    command_output::printLine(QStringLiteral("%1: %2").arg(key, value));
}
}  // namespace

// One "key: value" line each, on standard output, for people and scripts; it
// reads the schedule and changes nothing.
int scheduleCommand() {
    const SettingsStore& settings = SettingsStore::standard();
    const bool on = settings.boolForKey(keys::ScheduleOn);
    const std::optional<Schedule> schedule = Schedule::fromSettings(settings);
    if (!schedule) {
        print(QStringLiteral("schedule"), QStringLiteral("none"));
        print(QStringLiteral("next-run"), QStringLiteral("none"));
        command_output::printLine(nextBackupText(false, std::nullopt));
        return 0;
    }
    print(QStringLiteral("schedule"), on ? QStringLiteral("on") : QStringLiteral("off"));
    print(QStringLiteral("repeat"), schedule->repetitionName());
    print(QStringLiteral("start-day"), schedule->startDay.toString(Qt::ISODate));
    print(QStringLiteral("end-day"),
          schedule->hasEndDay() ? schedule->endDay.toString(Qt::ISODate) : QStringLiteral("never"));
    const QTime time = schedule->timeOfDay();
    if (!time.isValid()) {
        // A stored time no day has never runs: said plainly, not left as "none left".
        print(QStringLiteral("time"), QStringLiteral("none"));
        print(QStringLiteral("next-run"), QStringLiteral("none"));
        command_output::printError(QStringLiteral("the stored schedule time (%1 %2) is not a time of day; no "
                                                  "backup is scheduled until the schedule is set again")
                                       .arg(keys::ScheduleTime.toString(), QString::number(schedule->time)));
        return 1;
    }
    if (!schedule->hourly)
        print(QStringLiteral("time"), time.toString(QStringLiteral("HH:mm:ss")));
    else
        print(QStringLiteral("time"),
              QStringLiteral("every hour at minute %1").arg(time.toString(QStringLiteral("mm"))));
    const std::optional<QDateTime> next =
        on ? schedule->nextRun(Clock::system().currentDateTime()) : std::nullopt;
    print(QStringLiteral("next-run"), next
                                          ? next->toOffsetFromUtc(next->offsetFromUtc()).toString(Qt::ISODate)
                                          : (on ? QStringLiteral("none left") : QStringLiteral("none")));
    // The same words as the schedule pane, for a person reading along.
    command_output::printLine(nextBackupText(on, next));
    return 0;
}

}  // namespace mk
