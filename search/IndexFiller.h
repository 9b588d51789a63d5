#pragma once
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// Keeps the search index in step with one backup run of one account, on a
// thread of its own: the messages the store writer records are indexed (the
// writer hands over the records and goes on), and what the run learns of
// messages already stored reaches the index: the folders it meets them in,
// Gmail labels given or taken away, folders listed whole (a message no
// longer in such a folder leaves it), files gone from the backup. It runs
// below the backup's own threads in priority and writes in large
// transactions. What is still queued when the feeder is destroyed is done
// first, but for a long queue of files to index: those are left to the
// catch-up (the index is marked as not caught up), so a run never waits
// long for its search index. The queue is bounded: files that find it long
// are left to the catch-up the same way, and the calls wait while it is full
// (the feeder empties it fast then).
class Feeder {
  public:
    // `root`: the backup folder, which record paths are relative to;
    // `messageIndexPath`: where records whose labels changed are read.
    Feeder(QString root, QString searchIndexPath, QString messageIndexPath = QString());
    // Waits for what is queued to be done (see finishSoon).
    ~Feeder();
    // Takes no more tasks; what is queued is done on the feeder's thread
    // meanwhile, so the caller can go on with other work until it destroys
    // the feeder.
    void finishSoon();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Stored and recorded: to index (called in the store writer's thread).
    void push(const QList<FolderInfo>& records);
    // A message the run found in place was met in `folder` (path relative
    // to the root). `stillToStore`: a copy planned earlier in this run that
    // is not stored yet; its folder is kept until its record comes.
    void metIn(const QString& path, const QString& folder, bool stillToStore = false);
    // The Gmail labels of a stored file changed (path relative to the root).
    void relabel(const QString& path, const QStringList& labels);
    // The message index has new labels for these UIDs of a folder: they are read from there.
    void relabelUids(const QString& account, const QString& folder, quint32 uidValidity,
                     const QList<quint32>& uids);
    // Every message of the folder was met in this run: when the feeder
    // ends, the account's files it did not meet there leave the folder.
    void listedWhole(const QString& account, const QString& folder);
    // These files (relative to the root) are gone from the backup.
    void forget(const QStringList& paths);

  private:
    struct Task {
        enum class Kind { Index, MetIn, Relabel, RelabelUids, ListedWhole, Forget };
        Kind kind = Kind::Index;
        FolderInfo record;  // Index: the record; RelabelUids: account, folder, uidValidity
        QString path;       // relative to the root
        QString folder;
        bool stillToStore = false;
        QStringList labels;  // Relabel; Forget: the paths
        QList<quint32> uids;
    };
    class Worker;
    void add(std::vector<Task> tasks);
    bool tooManyFiles() const;  // with mutex_ held
    void run();

    const QString root_;
    const QString indexPath_;
    const QString messageIndexPath_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable space_;  // the queue went down
    std::deque<Task> queue_;
    qsizetype queuedFiles_ = 0;  // Index tasks in queue_
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mk::search_filling
