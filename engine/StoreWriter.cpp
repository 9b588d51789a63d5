#include "engine/StoreWriter.h"

#include <malloc.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>

#include "engine/ContentDigest.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"

namespace mk {

namespace {

// Message bytes of every size come and go between the connections, the main
// thread and this one: the freed heap ends up in holes all over both malloc
// arenas (14 MB of a 10,000-message run's 32 MB at its peak), which glibc
// gives back only when trimmed. Once a second at most, so the pages given
// back are faulted in again no more often; the heap's top is left as
// M_TRIM_THRESHOLD says (app/ProcessMain.cpp).
constexpr auto kTrimEvery = std::chrono::seconds(1);
constexpr size_t kTrimKeepsTop = 16 * 1024 * 1024;

bool sameContent(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly)) return false;
    return file.readAll() == bytes;
}

// "<name>-<8 hex digits of the bytes' digest>.eml"
QString nameWithDigest(const QString& name, const QByteArray& bytes) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(8));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) + QLatin1Char('-') + digest + name.mid(dot)
                   : name + QLatin1Char('-') + digest;
}

}  // namespace

QString damagedName(const QString& name, int attempt) {
    return attempt <= 1 ? name + QStringLiteral(".damaged")
                        : name + QStringLiteral(".damaged-%1").arg(attempt);
}

bool isDamagedName(const QString& name) {
    static const QRegularExpression damaged(QStringLiteral(R"(\.damaged(-\d+)?$)"));
    return damaged.match(name).hasMatch();
}

StoreWriter::StoreWriter(QString root, std::unique_ptr<MessageIndex> index, Deliver deliver)
    : root_(std::move(root)), index_(std::move(index)), deliver_(std::move(deliver)) {
    thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    wake_.notify_all();
    drained_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void StoreWriter::finishQueued() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Called in main thread.
void StoreWriter::push(StoreItem item) {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return queuedBytes_ < kMaxQueuedBytes || stopping_ || failed_; });
    if (stopping_ || finishing_ || failed_) return;
    queuedBytes_ += item.bytes.size();
    queue_.push_back(std::move(item));
    lock.unlock();
    wake_.notify_one();
}

// Writer thread body.
void StoreWriter::run() {
    auto lastTrim = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<StoreItem> group;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || finishing_ || !queue_.empty(); });
            if (stopping_ || queue_.empty()) return;
            while (!queue_.empty() && int(group.size()) < kMaxGroup) {
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        QList<StoreOutcome> outcomes;
        QList<FolderInfo> records;
        QList<std::pair<QString, FolderState>> states;  // account and state of each folder done
        writeGroup(group, outcomes, records, states);
        qint64 released = 0;
        for (StoreItem& item : group) released += std::exchange(item.bytes, QByteArray()).size();
        {
            std::lock_guard lock(mutex_);
            queuedBytes_ = std::max<qint64>(0, queuedBytes_ - released);
        }
        drained_.notify_all();
        if (const auto now = std::chrono::steady_clock::now(); now - lastTrim >= kTrimEvery) {
            ::malloc_trim(kTrimKeepsTop);
            lastTrim = now;
        }
        QString indexError;
        // Records only for files that are complete under their names: a crash
        // before this leaves files without records, which the next run adds.
        bool saved = index_->addRecords(records, &indexError);
        // After the records they vouch for: a crash in between only costs a listing.
        for (qsizetype i = 0; saved && i < states.size(); ++i)
            saved = index_->saveFolderStates(states[i].first, root_, {states[i].second}, &indexError);
        if (saved && recorded_ && !records.isEmpty()) recorded_(records);
        if (!saved) {
            for (StoreOutcome& o : outcomes) {
                if (o.kind == StoreOutcome::Kind::Failed) continue;
                o.kind = StoreOutcome::Kind::Failed;
                o.error = indexError;
            }
            std::lock_guard lock(mutex_);
            failed_ = true;
            queue_.clear();
            queuedBytes_ = 0;
        }
        deliver_(std::move(outcomes), indexError);
        if (!indexError.isEmpty()) return;
    }
}

bool StoreWriter::ensureDirectory(const QString& absolute, QString* error) {
    if (knownDirectories_.contains(absolute)) return true;
    // The backup folder itself is never made here: when it went away (an
    // unmounted disk), its mount point must not fill up instead.
    if (!QFileInfo(root_).isDir()) {
        *error = QStringLiteral("The backup folder %1 is gone").arg(root_);
        return false;
    }
    QString why;
    if (!QFileInfo(absolute).isDir() && !private_files::makeDirs(absolute, &why)) {
        *error = QStringLiteral("The folder %1 cannot be created: %2").arg(absolute, why);
        return false;
    }
    knownDirectories_.insert(absolute);
    return true;
}

// Writer thread. Stores a group's files, synced together, then settles the
// names that were taken; fills each record's path.
void StoreWriter::writeGroup(std::vector<StoreItem>& group, QList<StoreOutcome>& outcomes,
                             QList<FolderInfo>& records, QList<std::pair<QString, FolderState>>& states) {
    QList<NewFile> files;
    QList<qsizetype> written;   // group index of each file
    QList<qsizetype> metadata;  // group index of each folder's metadata, written after the files
    for (qsizetype i = 0; i < qsizetype(group.size()); ++i) {
        StoreItem& item = group[size_t(i)];
        StoreOutcome& o = outcomes.emplace_back();
        if (item.kind == StoreItem::Kind::FolderState) {
            o.kind = StoreOutcome::Kind::StateSaved;
            states.append({item.record.account, item.folderState});
            continue;
        }
        if (item.kind == StoreItem::Kind::FolderMetadata) {
            metadata.append(i);
            continue;
        }
        o.path = relativePath(item.directory, item.name);
        if (item.kind == StoreItem::Kind::Replace) {
            // The file keeps its record, and so its planned name.
            if (item.record.slot.isEmpty()) item.record.slot = o.path;
            o.slot = item.record.slot;
            item.record.path = o.path;
        } else {
            o.slot = o.path;
            item.record.slot = o.path;
            item.record.path = o.path;
        }
        if (item.kind == StoreItem::Kind::RecordOnly) {
            o.kind = StoreOutcome::Kind::Recorded;
            records.append(item.record);
            continue;
        }
        const QString directory = root_ + QLatin1Char('/') + item.directory;
        if (!ensureDirectory(directory, &o.error)) continue;
        if (item.kind == StoreItem::Kind::Replace) {
            // Rare: one at a time, with a sync of its own.
            replaceDamaged(item, o);
            if (o.kind == StoreOutcome::Kind::Replaced) records.append(item.record);
            continue;
        }
        item.record.digest = contentDigest(item.bytes);
        files.append({directory + QLatin1Char('/') + item.name, item.bytes});
        written.append(i);
    }
    QStringList errors;
    const QList<NewFileResult> results = writeNewFilesAtomically(files, &errors);
    for (qsizetype k = 0; k < results.size(); ++k) {
        StoreItem& item = group[size_t(written[k])];
        StoreOutcome& o = outcomes[written[k]];
        switch (results[k]) {
            case NewFileResult::Written:
                o.kind = StoreOutcome::Kind::Stored;
                break;
            case NewFileResult::AlreadyExists:
                settleTakenName(item, o);
                break;
            case NewFileResult::Failed:
                o.error = errors[k];
                break;
        }
        if (o.kind != StoreOutcome::Kind::Failed) records.append(item.record);
    }
    for (qsizetype i : metadata) {
        StoreItem& item = group[size_t(i)];
        StoreOutcome& o = outcomes[i];
        // Told as saved either way, with the error when it was not: the folder is done with.
        o.kind = StoreOutcome::Kind::MetadataSaved;
        o.path = item.directory;
        const QString directory = root_ + QLatin1Char('/') + item.directory;
        if (ensureDirectory(directory, &o.error)) folder_metadata::update(directory, item.metadata, &o.error);
    }
}

// Writer thread. The planned name holds a file already: the same message is
// simply there; a different one goes under the name with the digest of its
// bytes (worked out only now: hashing every message would cost more than
// writing it).
void StoreWriter::settleTakenName(StoreItem& item, StoreOutcome& outcome) {
    const QString directory = root_ + QLatin1Char('/') + item.directory;
    if (sameContent(directory + QLatin1Char('/') + item.name, item.bytes)) {
        outcome.kind = StoreOutcome::Kind::AlreadyThere;
        return;
    }
    const QString name = nameWithDigest(item.name, item.bytes);
    const QString absolute = directory + QLatin1Char('/') + name;
    QString error;
    switch (writeNewFileAtomically(absolute, item.bytes, &error)) {
        case NewFileResult::Written:
            outcome.kind = StoreOutcome::Kind::Stored;
            break;
        case NewFileResult::AlreadyExists:
            if (!sameContent(absolute, item.bytes)) {
                outcome.error = QStringLiteral("%1 and %2 hold other messages").arg(item.name, name);
                return;
            }
            outcome.kind = StoreOutcome::Kind::AlreadyThere;
            break;
        case NewFileResult::Failed:
            outcome.error = error;
            return;
    }
    item.record.path = relativePath(item.directory, name);
    outcome.path = item.record.path;
}

// Writer thread. The damaged file goes aside first (under a name never
// taken before), then the downloaded bytes take its name the way every
// message file is written. Should that fail, the damaged file goes back, so
// the tree is as it was. The record stays the file's, with the digest of
// the bytes now there.
void StoreWriter::replaceDamaged(StoreItem& item, StoreOutcome& outcome) {
    const QString absolute = root_ + QLatin1Char('/') + relativePath(item.directory, item.name);
    const QString digest = contentDigest(item.bytes);
    outcome.digestChanged = !item.record.digest.isEmpty() && item.record.digest != digest;
    QString aside;
    QString error;
    for (int attempt = 1; attempt <= 1000 && aside.isEmpty(); ++attempt) {
        const QString candidate = damagedName(absolute, attempt);
        switch (renameWithoutReplacing(absolute, candidate, &error)) {
            case NewFileResult::Written:
                aside = candidate;
                break;
            case NewFileResult::AlreadyExists:
                continue;
            case NewFileResult::Failed:
                // Gone since it was checked: there is nothing to keep aside.
                if (QFileInfo(absolute).exists() || QFileInfo(absolute).isSymLink()) {
                    outcome.error = error;
                    return;
                }
                attempt = 1000;
                break;
        }
    }
    if (aside.isEmpty() && (QFileInfo(absolute).exists() || QFileInfo(absolute).isSymLink())) {
        outcome.error = QStringLiteral("no name is left to keep the damaged %1 aside").arg(absolute);
        return;
    }
    switch (writeNewFileAtomically(absolute, item.bytes, &error)) {
        case NewFileResult::Written:
            break;
        case NewFileResult::AlreadyExists:
        case NewFileResult::Failed:
            outcome.error = error;
            if (!aside.isEmpty()) renameWithoutReplacing(aside, absolute);
            return;
    }
    outcome.kind = StoreOutcome::Kind::Replaced;
    if (!aside.isEmpty()) outcome.keptAside = aside.mid(root_.size() + 1);
    item.record.digest = digest;
}

}  // namespace mk
