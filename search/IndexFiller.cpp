#include "search/IndexFiller.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

#include "platform/Log.h"

namespace mk::search_filling {

namespace {

constexpr int kBatch = 250;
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
    const QFileInfo info(absolutePath);
    entry->path = absolutePath;
    entry->size = info.size();
    entry->modified = info.lastModified().toSecsSinceEpoch();
    if (record) {
        entry->folder = record->folderName;
        entry->labels = record->gmailLabels;
        entry->fallbackDate = record->internalDate;
    }
    if (!entry->fallbackDate.isValid()) entry->fallbackDate = info.lastModified();
    QString error;
    if (!mime::readFile(absolutePath, &entry->document, &error)) {
        mkLog(QStringLiteral("Search index: %1 cannot be read: %2").arg(absolutePath, error));
        return false;
    }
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
    result.complete =
        index.setValue(kAfterKey, QString(), &result.error) &&
        index.setValue(kDoneKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), &result.error);
    return result;
}

Feeder::Feeder(QString root, QString searchIndexPath)
    : root_(std::move(root)), indexPath_(std::move(searchIndexPath)) {
    thread_ = std::thread([this] { run(); });
}

Feeder::~Feeder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Feeder::push(const QList<FolderInfo>& records) {
    {
        std::lock_guard lock(mutex_);
        for (const FolderInfo& r : records)
            if (!r.path.isEmpty()) queue_.push_back(r);
    }
    wake_.notify_one();
}

// Feeder thread body: opens the index on first use, indexes what is queued in
// batches, and ends once stopping with nothing left.
void Feeder::run() {
    std::unique_ptr<SearchIndex> index;
    bool broken = false;
    for (;;) {
        QList<FolderInfo> group;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            while (!queue_.empty() && group.size() < kBatch) {
                group.append(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (broken) continue;
        QString error;
        if (!index) index = SearchIndex::open(indexPath_, &error);
        QList<IndexEntry> entries;
        for (const FolderInfo& record : group) {
            IndexEntry entry;
            if (readEntry(root_ + QLatin1Char('/') + record.path, &record, &entry))
                entries.append(std::move(entry));
        }
        if (!index || !index->add(entries, &error)) {
            // Searching is not worth failing a backup for: the next catch-up fills the gap.
            mkLog(QStringLiteral("Search index: new messages are not indexed: %1").arg(error));
            broken = true;
        }
    }
}

}  // namespace mk::search_filling
