/*
 * Tallies, for the whole process, what the mail code asks of servers: plain totals in atomics, and
 * EXAMINE per folder in a hash behind a mutex. Worker threads add through the count functions, and
 * readers get copies. The totals only grow, so the cost of one run is the difference between two
 * readings.
 */
#include "mail/CommandCounters.h"

#include <atomic>
#include <mutex>

namespace mk::mail {

namespace {
std::atomic<quint64> statusCount{0};
std::atomic<quint64> examineCount{0};
std::atomic<quint64> listingCount{0};
std::atomic<quint64> listedCount{0};
std::atomic<quint64> contentCount{0};
std::atomic<quint64> flagCount{0};
std::atomic<quint64> signInCount{0};
std::mutex folderMutex;
QHash<QString, quint64> examinedFolders;
}  // namespace

CommandCounts commandCounts() {
    // Each counter is loaded on its own, so a reading taken while workers run may mix slightly
    // different moments.
    CommandCounts c;
    c.status = statusCount.load();
    c.examine = examineCount.load();
    c.listingFetches = listingCount.load();
    c.listedMessages = listedCount.load();
    c.contentFetches = contentCount.load();
    c.flagFetches = flagCount.load();
    c.signIns = signInCount.load();
    return c;
}

void countCommand(CountedCommand command) {
    switch (command) {
        case CountedCommand::Status:
            ++statusCount;
            break;
        case CountedCommand::Examine:
            // Raises the total alone; countExamine() also notes the folder.
            ++examineCount;
            break;
        case CountedCommand::ListingFetch:
            ++listingCount;
            break;
        case CountedCommand::ContentFetch:
            ++contentCount;
            break;
        case CountedCommand::FlagFetch:
            ++flagCount;
            break;
        case CountedCommand::SignIn:
            ++signInCount;
            break;
    }
}

void countListedMessages(quint64 messages) { listedCount += messages; }

QHash<QString, quint64> examinesByFolder() {
    std::lock_guard lock(folderMutex);
    // Copied while the lock is held, so the caller's hash is unaffected by later counts.
    return examinedFolders;
}

void countExamine(const QString& folder) {
    ++examineCount;
    std::lock_guard lock(folderMutex);
    ++examinedFolders[folder];
}

}  // namespace mk::mail
