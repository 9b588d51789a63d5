#pragma once
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/MessageIndex.h"
#include "search/SearchIndex.h"

namespace mk::search_filling {

// The search index file beside a message index file.
QString indexBeside(const QString& messageIndexPath);

// Reads one stored message for the index; what could not be read of it is
// logged. False (and logged) when the file cannot be read at all.
bool readEntry(const QString& absolutePath, const FolderInfo* record, IndexEntry* entry);

// Indexes every message file of the backup folder's tree
// (Morrowkeep/<address>/...) that is not indexed as it is now, in path
// order, a few hundred per transaction. How far it got is kept in the index
// after each transaction, so a stopped catch-up goes on from there. Labels and
// folders come from the message index when it is there.
struct CatchUpResult {
    qint64 files = 0;    // message files in the tree
    qint64 indexed = 0;  // read and indexed by this call
    bool complete = false;
    QString error;
};
CatchUpResult catchUp(const QString& backupFolder, const QString& messageIndexPath, SearchIndex& index,
                      const std::atomic_bool& stop,
                      const std::function<void(qint64 done, qint64 total)>& progress = {});

// Whether a catch-up of this backup folder has run to its end.
bool caughtUp(const SearchIndex& index, const QString& backupFolder);

// Indexes the messages a backup stores, on a thread of its own, as the store
// writer records them: the writer hands over the records and goes on. What is
// still queued when the feeder is destroyed is indexed first (it is what this
// run stored, and indexing is faster than downloading).
class Feeder {
  public:
    Feeder(QString root, QString searchIndexPath);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Called in the store writer's thread.
    void push(const QList<FolderInfo>& records);

  private:
    void run();

    const QString root_;
    const QString indexPath_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FolderInfo> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mk::search_filling
