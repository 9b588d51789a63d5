/*
 * Formats each count into unprinted_ and prints it only when due; finish() prints what is held and
 * restarts the clock that show() measures against.
 */
#include "app/CommandProgress.h"

#include "engine/RunFeedback.h"
#include "platform/CommandOutput.h"

namespace mk {

namespace {
constexpr qint64 kLineEveryMs = 2000;
}  // namespace

void CommandProgress::show(const QString& folder, qint64 done, qint64 total) {
    if (folder.isEmpty()) return;
    const bool newFolder = folder != folder_;
    // The old folder's held count goes out before the new one overwrites it.
    if (newFolder) finish();
    folder_ = folder;
    unprinted_ = run_feedback::folderCount(folder, done, total);
    if (newFolder || done >= total || !sincePrinted_.isValid() || sincePrinted_.elapsed() >= kLineEveryMs)
        finish();
}

void CommandProgress::finish() {
    if (unprinted_.isEmpty()) return;
    command_output::tell(unprinted_);
    unprinted_.clear();
    sincePrinted_.start();
}

}  // namespace mk
