/*
 * Runs one background thread that brings the search index up to the current backup folder. start()
 * picks the folder and resets the counters, the thread fills the index and reports through atomics
 * and signals, and stop() raises the flag the filling was handed, then joins. The signals are
 * emitted on the worker thread, so over a default connection a receiver living in the GUI thread
 * gets them queued.
 */
#include "searchui/SearchCatchUp.h"

#include "core/BackupLocations.h"
#include "core/MessageIndex.h"
#include "platform/Log.h"
#include "search/IndexFiller.h"
#include "search/SearchIndex.h"

namespace mk {

SearchCatchUp& SearchCatchUp::shared() {
    static SearchCatchUp instance;
    return instance;
}

SearchCatchUp::~SearchCatchUp() { stop(); }

bool SearchCatchUp::start(QString* why) {
    if (running()) return true;
    // A finished run leaves its thread joinable, and assigning over a joinable std::thread ends
    // the process, so it is joined first.
    if (thread_.joinable()) thread_.join();
    const backup_locations::RunFolder folder = backup_locations::chooseForRun();
    if (!folder.opened()) {
        if (why) *why = folder.reason();
        return false;
    }
    stop_ = false;
    done_ = false;
    doneCount_ = 0;
    totalCount_ = 0;
    const QString root = folder.path;
    const QString messageIndex = SharedIndex::shared().storePath();
    thread_ = std::thread([this, root, messageIndex] {
        // A connection of its own: SQLite connections are per thread here.
        QString error;
        std::unique_ptr<SearchIndex> index = SearchIndex::open(SearchIndex::defaultPath(), &error);
        if (index && !search_filling::caughtUp(*index, root)) {
            mkLog(QStringLiteral("Search index: indexing what it does not hold yet of %1").arg(root));
            const auto result =
                search_filling::catchUp(root, messageIndex, *index, stop_, [this](qint64 done, qint64 total) {
                    doneCount_ = done;
                    totalCount_ = total;
                    emit progress(done, total);
                });
            error = result.error;
            if (!error.isEmpty())
                mkLog(QStringLiteral("Search index: indexing stopped: %1").arg(error));
            else if (result.complete)
                mkLog(QStringLiteral("Search index: %1 message(s) indexed, it is up to date")
                          .arg(result.indexed));
        }
        // Set before ended is emitted, so a slot that asks running() gets false although the
        // thread has yet to return.
        done_ = true;
        if (!stop_) emit ended(error);
    });
    return true;
}

void SearchCatchUp::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace mk
