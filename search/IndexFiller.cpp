#include "search/IndexFiller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <chrono>

#include "platform/Log.h"

namespace mk::search_filling {

namespace {

constexpr int kBatch = 250;
// The feeder's transactions: this many tasks, or what came within kGather.
constexpr size_t kFeedBatch = 1000;
constexpr std::chrono::seconds kGather(2);
constexpr int kFeederNice = 10;
constexpr int kFeederCacheKiB = 12288;
// A full backup of 100,000 messages queued every message's record and its
// "[Gmail]/All Mail" copy faster than the feeder (below the backup's threads)
// took them: 100 MB of tasks at the peak. Callers wait while kMaxQueued
// tasks are queued; the files the feeder takes while more than
// kMaxQueuedFiles of them are queued, or while a caller waits behind more than
// kIndexedAtEnd, are left to the catch-up (as at the end of a run), which
// costs the feeder next to nothing, so no caller waits long.
constexpr qsizetype kMaxQueuedFiles = 2 * qsizetype(kFeedBatch);
constexpr size_t kMaxQueued = 4 * kFeedBatch;
// Files still to index when the run ends that are indexed before it says it is done; more are left to the
// catch-up.
constexpr qsizetype kIndexedAtEnd = 500;
const QString kAfterKey = QStringLiteral("catchup.after");
const QString kRootKey = QStringLiteral("catchup.root");
const QString kDoneKey = QStringLiteral("catchup.complete");

// Message files below `dir`, in path order: every folder's entries sorted,
// so a resumed walk sees them in the same order.
void collect(const QString& dir, QStringList* files) {
    QDir d(dir);
    const QFileInfoList entries =
        d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (e.isDir())
            collect(e.filePath(), files);
        else if (e.fileName().endsWith(QLatin1String(".eml")))
            files->append(e.filePath());
    }
}

}  // namespace

QString indexBeside(const QString& messageIndexPath) {
    return QFileInfo(messageIndexPath).path() + QStringLiteral("/Morrowkeep-search.sqlite");
}

bool readEntry(const QString& absolutePath, const FolderInfo* record, IndexEntry* entry) {
    QString error;
    if (!mime::readFile(absolutePath, &entry->document, &error)) {
        mkLog(QStringLiteral("Search index: %1 cannot be read: %2").arg(absolutePath, error));
        return false;
    }
    // The size and time of the file as it was read (the reader's fstat, so the
    // path is looked up once), in UTC: a local time looks up the time zone at
    // every conversion.
    entry->path = absolutePath;
    entry->size = entry->document.fileSize;
    entry->modified = entry->document.fileModified;
    if (record) {
        if (!record->folderName.isEmpty()) entry->folders = QStringList{record->folderName};
        entry->labels = record->gmailLabels;
        entry->fallbackDate = record->internalDate;
    }
    if (!entry->fallbackDate.isValid())
        entry->fallbackDate = QDateTime::fromSecsSinceEpoch(entry->modified, Qt::UTC);
    if (!entry->document.problems.isEmpty())
        mkLog(QStringLiteral("Search index: %1 is indexed as far as it could be read: %2")
                  .arg(absolutePath, entry->document.problems.join(QLatin1String("; "))));
    return true;
}

bool caughtUp(const SearchIndex& index, const QString& backupFolder) {
    return index.value(kRootKey) == backupFolder && !index.value(kDoneKey).isEmpty();
}

CatchUpResult catchUp(const QString& backupFolder, const QString& messageIndexPath, SearchIndex& index,
                      const std::atomic_bool& stop, const std::function<void(qint64, qint64)>& progress) {
    CatchUpResult result;
    QStringList files;
    const QString treeTop = backupFolder + QStringLiteral("/Morrowkeep");
    collect(treeTop, &files);
    result.files = files.size();
    // Another backup folder than last time: its walk starts at the beginning.
    QString after = index.value(kRootKey) == backupFolder ? index.value(kAfterKey) : QString();
    if (!index.setValue(kRootKey, backupFolder, &result.error) ||
        !index.setValue(kDoneKey, QString(), &result.error))
        return result;
    std::unique_ptr<MessageIndex> records;
    if (QFileInfo::exists(messageIndexPath)) records = MessageIndex::open(messageIndexPath, &result.error);
    result.error.clear();
    // Files to index with their records; read and decoded on every core at
    // once (most of the work), then written in one transaction.
    struct Pending {
        QString file;
        std::optional<FolderInfo> record;
    };
    QList<Pending> pending;
    qint64 done = 0;
    auto flush = [&] {
        if (pending.isEmpty()) return true;
        // Without a MIME reader every file would fail alone: the walk stops, to resume once it has one.
        QString unreadable;
        if (!mime::available(&unreadable)) {
            result.error = QStringLiteral("the backup cannot be indexed: %1").arg(unreadable);
            return false;
        }
        const QList<std::optional<IndexEntry>> read =
            QtConcurrent::blockingMapped(pending, [](const Pending& p) -> std::optional<IndexEntry> {
                IndexEntry entry;
                if (!readEntry(p.file, p.record ? &*p.record : nullptr, &entry)) return std::nullopt;
                return entry;
            });
        QList<IndexEntry> batch;
        for (const std::optional<IndexEntry>& e : read)
            if (e) batch.append(*e);
        if (!index.add(batch, &result.error) ||
            !index.setValue(kAfterKey, pending.last().file, &result.error))
            return false;
        result.indexed += batch.size();
        pending.clear();
        return true;
    };
    for (const QString& file : files) {
        if (stop) break;
        ++done;
        if (!after.isEmpty() && file <= after) continue;
        const QFileInfo info(file);
        if (index.holds(file, info.size(), info.lastModified().toSecsSinceEpoch())) continue;
        // Morrowkeep/<address>/...: the record is the account's, by the path below the backup folder.
        const QString relative = file.mid(backupFolder.size() + 1);
        const QString account = relative.section(QLatin1Char('/'), 1, 1);
        Pending p{file, std::nullopt};
        if (records) p.record = records->recordOfFile(account, relative);
        pending.append(std::move(p));
        if (pending.size() >= kBatch) {
            if (!flush()) return result;
            if (progress) progress(done, result.files);
        }
    }
    // Stopped: what was not written yet is read again next time.
    if (stop) return result;
    if (!flush()) return result;
    if (progress) progress(done, result.files);
    // Files removed from the backup since they were indexed leave it.
    qint64 removed = 0;
    if (!index.keepOnly(treeTop, QSet<QString>(files.cbegin(), files.cend()), &removed, &result.error))
        return result;
    if (removed > 0)
        mkLog(QStringLiteral("Search index: %1 message(s) no longer in the backup folder %2 left it")
                  .arg(removed)
                  .arg(backupFolder));
    result.complete =
        index.setValue(kAfterKey, QString(), &result.error) &&
        index.setValue(kDoneKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), &result.error);
    return result;
}

// The feeder thread's side: its connections and what the run taught it.
class Feeder::Worker {
  public:
    Worker(const QString& root, const QString& indexPath, const QString& messageIndexPath)
        : root_(root), indexPath_(indexPath), messageIndexPath_(messageIndexPath) {}

    // Does a group of tasks, in order; runs of the same kind go in one
    // transaction. `deferIndexing`: new files are left to the catch-up.
    void take(std::vector<Task>& group, bool deferIndexing) {
        // The MIME reader loads with the first new file: a run that stores none never needs it.
        if (!deferIndexing && !readerChecked_ && std::any_of(group.cbegin(), group.cend(), [](const Task& t) {
                return t.kind == Task::Kind::Index;
            })) {
            readerChecked_ = true;
            QString error;
            unreadable_ = !mime::available(&error);
            if (unreadable_)
                mkLog(QStringLiteral(
                          "Search index: %1; the messages this backup stores are left to the catch-up")
                          .arg(error));
        }
        deferIndexing_ = deferIndexing || unreadable_;
        if (broken_ || !ensureIndex()) return;
        for (size_t i = 0; i < group.size() && !broken_;) {
            size_t j = i + 1;
            while (j < group.size() && group[j].kind == group[i].kind) ++j;
            handle(group, i, j);
            i = j;
        }
    }

    // At the end: the folders listed whole lose the files not met in them.
    void finish() {
        if (deferred_ > 0 && ensureIndex()) {
            index_->setValue(kDoneKey, QString(), nullptr);
            mkLog(QStringLiteral("Search index: %1 message(s) this backup stored are left to the catch-up")
                      .arg(deferred_));
        }
        if (broken_ || whole_.isEmpty() || !ensureIndex()) return;
        for (auto account = whole_.cbegin(); account != whole_.cend(); ++account) {
            QString error;
            if (!index_->keepMetMembers(root_ + QStringLiteral("/Morrowkeep/") + account.key(), *account,
                                        &error))
                fail(error);
        }
    }

  private:
    QString absolute(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }

    bool ensureIndex() {
        if (index_) return true;
        QString error;
        index_ = SearchIndex::open(indexPath_, &error);
        if (!index_) {
            fail(error);
            return false;
        }
        // The feeder's cache: the 32 MB a searching connection gets filled
        // up over a large backup (a fifth of a 100,000-message run's peak).
        // With 4 MB that run took a fifth longer; 12 MB cost it no time.
        if (!index_->setCacheSize(kFeederCacheKiB, &error)) fail(error);
        return !broken_;
    }

    void fail(const QString& error) {
        // Searching is not worth failing a backup for: the next catch-up fills the gap.
        mkLog(QStringLiteral("Search index: what this backup learnt is not all indexed: %1").arg(error));
        broken_ = true;
        if (index_) index_->setValue(kDoneKey, QString(), nullptr);
    }

    void handle(std::vector<Task>& group, size_t from, size_t to) {
        QString error;
        switch (group[from].kind) {
            case Task::Kind::Index: {
                QList<IndexEntry> entries;
                QList<FileInFolder> folders;  // met in this run before their records came
                QList<FileInFolder> met;
                for (size_t i = from; i < to; ++i) {
                    const FolderInfo& record = group[i].record;
                    const QString path = absolute(record.path);
                    if (!record.folderName.isEmpty()) met.append({path, record.folderName});
                    if (deferIndexing_) {
                        ++deferred_;
                        continue;
                    }
                    IndexEntry entry;
                    if (readEntry(path, &record, &entry)) entries.append(std::move(entry));
                    for (const QString& key : {path, absolute(record.slot)}) {
                        for (const QString& folder : waiting_.take(key)) {
                            folders.append({path, folder});
                            met.append({path, folder});
                        }
                    }
                }
                if (!index_->noteMet(met, &error) || !index_->add(entries, &error) ||
                    !index_->addFolders(folders, nullptr, &error))
                    fail(error);
                break;
            }
            case Task::Kind::MetIn: {
                QList<FileInFolder> met;
                QSet<QString> stillToStore;
                for (size_t i = from; i < to; ++i) {
                    const QString path = absolute(group[i].path);
                    met.append({path, group[i].folder});
                    if (group[i].stillToStore) stillToStore.insert(path);
                }
                QList<FileInFolder> notIndexed;
                if (!index_->noteMet(met, &error) || !index_->addFolders(met, &notIndexed, &error))
                    fail(error);
                // A file never indexed is the catch-up's; one still to be stored gets its folders with its
                // record.
                for (const FileInFolder& m : notIndexed)
                    if (stillToStore.contains(m.path)) waiting_[m.path].append(m.folder);
                break;
            }
            case Task::Kind::Relabel:
                for (size_t i = from; i < to && !broken_; ++i)
                    if (!index_->setLabels(absolute(group[i].path), group[i].labels, &error)) fail(error);
                break;
            case Task::Kind::RelabelUids:
                for (size_t i = from; i < to && !broken_; ++i) relabelUids(group[i]);
                break;
            case Task::Kind::ListedWhole:
                for (size_t i = from; i < to; ++i) whole_[group[i].record.account].insert(group[i].folder);
                break;
            case Task::Kind::Forget: {
                QStringList paths;
                for (size_t i = from; i < to; ++i)
                    for (const QString& p : std::as_const(group[i].labels)) paths << absolute(p);
                if (!index_->forgetMet(paths, &error) || !index_->remove(paths, &error)) fail(error);
                break;
            }
        }
    }

    void relabelUids(const Task& task) {
        QString error;
        if (!records_ && !messageIndexPath_.isEmpty())
            records_ = MessageIndex::open(messageIndexPath_, &error);
        if (!records_) {
            fail(error.isEmpty() ? QStringLiteral("no message index") : error);
            return;
        }
        for (const quint32 uid : task.uids) {
            const QList<FolderInfo> records =
                records_->recordsOfUid(task.record.account, task.record.folderName, uid, &error);
            if (!error.isEmpty()) {
                fail(error);
                return;
            }
            for (const FolderInfo& r : records)
                if (r.uidValidity == task.record.uidValidity && !r.path.isEmpty() &&
                    !index_->setLabels(absolute(r.path), r.gmailLabels, &error)) {
                    fail(error);
                    return;
                }
        }
    }

    const QString root_;
    const QString indexPath_;
    const QString messageIndexPath_;
    std::unique_ptr<SearchIndex> index_;
    std::unique_ptr<MessageIndex> records_;
    bool broken_ = false;
    bool deferIndexing_ = false;
    bool readerChecked_ = false;
    bool unreadable_ = false;  // no MIME reader: every new file goes to the catch-up
    qint64 deferred_ = 0;      // new files left to the catch-up
    // File (absolute) -> folders it was met in before its record came.
    QHash<QString, QStringList> waiting_;
    // Account -> its folders listed whole.
    QHash<QString, QSet<QString>> whole_;
};

Feeder::Feeder(QString root, QString searchIndexPath, QString messageIndexPath)
    : root_(std::move(root)),
      indexPath_(std::move(searchIndexPath)),
      messageIndexPath_(std::move(messageIndexPath)) {
    thread_ = std::thread([this] { run(); });
}

Feeder::~Feeder() {
    finishSoon();
    thread_.join();
}

void Feeder::finishSoon() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    space_.notify_all();
}

bool Feeder::tooManyFiles() const { return queuedFiles_ > kMaxQueuedFiles; }

void Feeder::add(std::vector<Task> tasks) {
    if (tasks.empty()) return;
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stopping_ || queue_.size() < kMaxQueued; });
        // After finishSoon the thread may have ended: nothing would take it.
        if (stopping_) return;
        for (Task& t : tasks) {
            if (t.kind == Task::Kind::Index) ++queuedFiles_;
            queue_.push_back(std::move(t));
        }
    }
    wake_.notify_one();
}

void Feeder::push(const QList<FolderInfo>& records) {
    std::vector<Task> tasks;
    for (const FolderInfo& r : records)
        if (!r.path.isEmpty()) {
            // Only what indexing reads (readEntry, Worker::handle): the rest
            // of a record (its digest, keywords, Message-ID) is not kept
            // while the task waits.
            Task t;
            t.record.path = r.path;
            t.record.slot = r.slot;
            t.record.folderName = r.folderName;
            t.record.gmailLabels = r.gmailLabels;
            t.record.internalDate = r.internalDate;
            tasks.push_back(std::move(t));
        }
    add(std::move(tasks));
}

void Feeder::metIn(const QString& path, const QString& folder, bool stillToStore) {
    if (path.isEmpty()) return;
    Task t;
    t.kind = Task::Kind::MetIn;
    t.path = path;
    t.folder = folder;
    t.stillToStore = stillToStore;
    add({std::move(t)});
}

void Feeder::relabel(const QString& path, const QStringList& labels) {
    Task t;
    t.kind = Task::Kind::Relabel;
    t.path = path;
    t.labels = labels;
    add({std::move(t)});
}

void Feeder::relabelUids(const QString& account, const QString& folder, quint32 uidValidity,
                         const QList<quint32>& uids) {
    if (uids.isEmpty()) return;
    Task t;
    t.kind = Task::Kind::RelabelUids;
    t.record.account = account;
    t.record.folderName = folder;
    t.record.uidValidity = uidValidity;
    t.uids = uids;
    add({std::move(t)});
}

void Feeder::listedWhole(const QString& account, const QString& folder) {
    Task t;
    t.kind = Task::Kind::ListedWhole;
    t.record.account = account;
    t.folder = folder;
    add({std::move(t)});
}

void Feeder::forget(const QStringList& paths) {
    if (paths.isEmpty()) return;
    Task t;
    t.kind = Task::Kind::Forget;
    t.labels = paths;
    add({std::move(t)});
}

// Feeder thread body: does what is queued in groups, and ends once stopping
// with nothing left.
void Feeder::run() {
    // The backup's own threads come first: indexing is never what a run waits on.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kFeederNice);
    Worker worker(root_, indexPath_, messageIndexPath_);
    bool deferring = false;
    for (;;) {
        std::vector<Task> group;
        bool behind = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            // Few large transactions: FTS5 writes a segment of its index per
            // transaction and merges them later, so small ones cost far more
            // than the words they hold.
            wake_.wait_for(lock, kGather, [&] { return stopping_ || queue_.size() >= kFeedBatch; });
            // The run has ended: a long queue of files to index is not what
            // it waits for; the catch-up takes them (in the app, right away).
            if (stopping_ && !deferring) deferring = queuedFiles_ > kIndexedAtEnd;
            // Far behind the run, or someone waits for room behind more files
            // than a run's end waits for: these files go to the catch-up too.
            behind =
                deferring || tooManyFiles() || (queue_.size() >= kMaxQueued && queuedFiles_ > kIndexedAtEnd);
            while (!queue_.empty() && group.size() < kFeedBatch) {
                if (queue_.front().kind == Task::Kind::Index) --queuedFiles_;
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        space_.notify_all();
        // One transaction per kind. New files come first, so the folders a
        // file was met in before its record came find it; files gone come last.
        std::stable_sort(group.begin(), group.end(),
                         [](const Task& a, const Task& b) { return a.kind < b.kind; });
        worker.take(group, behind);
    }
    worker.finish();
}

}  // namespace mk::search_filling
