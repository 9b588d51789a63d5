/*
 * Passes a run's status on in two forms: the changed signal for runs of every kind, and named bus
 * events for backups alone. publish emits the signal first, so directly connected slots have run
 * before the events are posted. The events follow from the phase and the status line, except that
 * the finished step also reads the notification setting.
 */
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunStatus.h"
#include "engine/StatusTexts.h"

namespace mk {

namespace {

void post(const QString& name) { EventBus::defaultCenter().post(name); }
void post(const QString& name, const QString& action) {
    EventBus::defaultCenter().post(name, EventBus::actionPayload(action));
}

// The named events of a backup's step, for the toolbar, the accounts pane's
// status label and the log views.
void postNamedEvents(const RunStatus& s) {
    const QString& line = s.line;
    switch (s.phase) {
        case RunPhase::Started:
            post(events::ToolBarStatusChnage, QStringLiteral("start"));
            // The toolbar stays disabled from here until the first message is in or the run ends,
            // whichever comes first.
            post(events::ToolBarEnableChange, QStringLiteral("disable"));
            break;
        case RunPhase::AccountSkipped:
            post(events::BackupStatusChange, line);
            break;
        case RunPhase::FolderStarted:
            post(events::ToolBarEnableChange, QStringLiteral("enable"));
            post(events::BackupStatusChange, line);
            post(events::TranactionLogUpdated);
            break;
        case RunPhase::Note:
        case RunPhase::RetryPlanned:
            post(events::BackupStatusChange, line);
            post(events::TranactionLogUpdated);
            break;
        case RunPhase::Cancelling:
            // Sent as soon as the cancel is confirmed, which is why the Cancelled step posts no
            // "stop" of its own.
            post(events::ToolBarStatusChnage, QStringLiteral("stop"));
            break;
        case RunPhase::Finished:
            // The label says so only when a notification says so too.
            if (SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1)
                post(events::BackupStatusChange, status_texts::BackupSuccessful);
            post(events::ToolBarStatusChnage, QStringLiteral("stop"));
            post(events::ToolBarEnableChange, QStringLiteral("enable"));
            break;
        case RunPhase::Failed:
        case RunPhase::Interrupted:
            // An empty line means the label keeps its text, as for a failure that leaves the last
            // recorded outcome standing.
            if (!line.isEmpty()) post(events::BackupStatusChange, line);
            post(events::ToolBarStatusChnage, QStringLiteral("stop"));
            post(events::ToolBarEnableChange, QStringLiteral("enable"));
            break;
        case RunPhase::Cancelled:
            post(events::BackupStatusChange, line);
            // A cancel confirmed before the first download left the toolbar button inert.
            post(events::ToolBarEnableChange, QStringLiteral("enable"));
            break;
        // Named one by one instead of under a default, so a compiler can warn when a new phase is
        // not handled here.
        case RunPhase::Connecting:
        case RunPhase::FolderListed:
        case RunPhase::Progress:
            break;
    }
}

}  // namespace

RunStatusChannel& RunStatusChannel::shared() {
    // Built on the first call and kept until the process exits, so connections made to it hold
    // across runs.
    static RunStatusChannel channel;
    return channel;
}

void RunStatusChannel::publish(const RunStatus& status) {
    emit changed(status);
    if (status.kind == RunKind::Backup) postNamedEvents(status);
}

}  // namespace mk
