/*
 * Derives what a backup shows from one step of its run: the status line, the desktop notification
 * and the status menu. statusLine and notification choose by phase and keep no state; an empty
 * optional means that the line stays or that nothing is sent. StatusMenu does carry state from
 * step to step, and its follow reads the line already filled into the status rather than calling
 * statusLine.
 */
#include "engine/RunStatus.h"

#include "engine/StatusTexts.h"

namespace mk {

namespace texts = status_texts;

bool RunStatus::ended() const {
    switch (phase) {
        case RunPhase::Finished:
        case RunPhase::Failed:
        case RunPhase::Cancelled:
        case RunPhase::Interrupted:
            return true;
        default:
            return false;
    }
}

StatusMenu::StatusMenu() : command(texts::MakeBackupNow), line(texts::PleaseOpenPreference) {}

void StatusMenu::follow(const RunStatus& s) {
    // Snapshots and restores share the status type, but must not change the backup's command or
    // line.
    if (s.kind != RunKind::Backup) return;
    if (!s.line.isEmpty()) line = s.line;
    switch (s.phase) {
        case RunPhase::Started:
            lineOn = false;
            break;
        case RunPhase::FolderStarted:
            command = texts::CancelBackup;
            break;
        case RunPhase::Cancelling:
            command = texts::CancelBackupPending;
            // Stays off until an end phase turns it on again, so the menu offers no second cancel
            // while the first one winds down.
            commandEnabled = false;
            break;
        case RunPhase::Finished:
        case RunPhase::Failed:
        case RunPhase::Interrupted:
            // Cancelled enters below this line and so leaves the mark as Started set it, off.
            lineOn = s.phase == RunPhase::Finished;
            [[fallthrough]];
        case RunPhase::Cancelled:
            command = texts::MakeBackupNow;
            commandEnabled = true;
            break;
        default:
            break;
    }
}

namespace run_status {

std::optional<QString> statusLine(const RunStatus& s) {
    switch (s.phase) {
        case RunPhase::AccountSkipped:
        case RunPhase::Cancelled:
            return texts::Unsuccessful;
        case RunPhase::FolderStarted:
            return texts::processing(s.folderTotal, s.folder);
        case RunPhase::Note:
            return s.cause;
        case RunPhase::Cancelling:
            return texts::Cancelling;
        case RunPhase::Finished:
            return texts::lastBackup(s.when);
        case RunPhase::Failed:
            if (s.outcomeKept) return std::nullopt;
            return texts::Unsuccessful;
        case RunPhase::Interrupted:
            return texts::LimitReached;
        case RunPhase::RetryPlanned:
            return texts::retryAt(s.when);
        default:
            return std::nullopt;
    }
}

std::optional<QString> notification(const RunStatus& s) {
    switch (s.phase) {
        case RunPhase::FolderListed:
            // Once per account, when there is something to copy.
            if (s.folderIndex == 0 && s.folderTotal > 0) return texts::BackupStarted;
            return std::nullopt;
        case RunPhase::Finished:
            return texts::BackupSuccessful;
        case RunPhase::Failed:
            // A failure without a cause brings no notification, though statusLine still calls it
            // unsuccessful unless the earlier outcome is kept.
            if (s.cause.isEmpty()) return std::nullopt;
            return texts::backupFailed(s.cause);
        case RunPhase::Cancelled:
            return texts::BackupCancelled;
        case RunPhase::Interrupted:
            return texts::LimitReached;
        default:
            return std::nullopt;
    }
}

}  // namespace run_status

}  // namespace mk
