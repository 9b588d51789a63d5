#include "engine/CopyJob.h"

#include <QFileInfo>

#include "engine/BackupTree.h"
#include "mail/SignInCheck.h"
#include "platform/Log.h"

namespace mk {

namespace {

// Every folder of the account would fail the same way: no point going on.
bool endsTheAccount(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Authentication ||
           error.code == mail::ImapErrorCode::Certificate;
}

}  // namespace

CopyJob::CopyJob(CopyRequest request, QObject* parent) : QObject(parent), request_(std::move(request)) {}

CopyJob::~CopyJob() {
    // The writer finishes the group in hand before it goes: no half-written file.
    writer_.reset();
    session_.reset();
}

void CopyJob::start() {
    running_ = true;
    session_ = std::make_unique<mail::ImapAsyncSession>();
    session_->setHostname(request_.host);
    session_->setPort(993);
    session_->setUsername(request_.address);
    session_->setPassword(request_.password);
    if (request_.folders) {
        folders_ = *request_.folders;
        beginCopy();
    } else {
        fetchServerFolders();
    }
    if (!running_) return;  // nothing to copy: already finished
    // The index is read while the first connection signs in: nothing is
    // planned before the first listing comes back.
    QString indexError;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(request_.indexPath, &indexError);
    if (!index || !loadStoredFiles(*index, &indexError)) {
        fail(indexError);
        return;
    }
    writer_ = std::make_unique<StoreWriter>(
        request_.destination->root(), std::move(index), [this](QList<StoreOutcome> outcomes, QString error) {
            // Writer thread: hand over to the main thread (dropped once the job is gone).
            QMetaObject::invokeMethod(
                this,
                [this, outcomes = std::move(outcomes), error = std::move(error)] { stored(outcomes, error); },
                Qt::QueuedConnection);
        });
}

// No stored folder list: this run copies what the server lists.
void CopyJob::fetchServerFolders() {
    foldersOp_ = session_->fetchAllFoldersOperation();
    foldersOp_->start(this, [this](const mail::ImapError& error, const QList<mail::ImapFolder>& folders) {
        foldersOp_.reset();
        if (error) {
            fail(QStringLiteral("The folder list of %1 is missing and the server's could not be fetched: %2")
                     .arg(request_.address, error.text));
            return;
        }
        for (const mail::ImapFolder& folder : folders)
            if (folder.selectable) folders_ << folder.path;
        mkLog(QStringLiteral(
                  "The folder list of %1 is missing or damaged; this backup takes the %2 folders the "
                  "server lists")
                  .arg(request_.address)
                  .arg(folders_.size()));
        beginCopy();
    });
}

void CopyJob::cancel() {
    if (!running_) return;
    running_ = false;
    result_.cancelled = true;
    if (session_) session_->cancelAllOperations();
    listings_.clear();
    writer_.reset();
}

// What the index says is stored for this account, so an unchanged message
// costs neither a download nor a look at its file.
bool CopyJob::loadStoredFiles(const MessageIndex& index, QString* error) {
    return index.forEachStoredFile(
        request_.address,
        [this](const QString& path, const QString& slot, qint64 size, quint64 gmailId) {
            Slot& s = slots_[slot];
            if (path == slot)
                s.recorded = {size, gmailId};
            else
                s.alternatives.append({{size, gmailId}, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)});
        },
        error);
}

void CopyJob::beginCopy() {
    emit foldersKnown(folders_);
    folderIndex_ = 0;
    nextFolder();
}

const QSet<QString>& CopyJob::namesIn(const QString& directory) {
    auto it = directoryNames_.find(directory);
    if (it == directoryNames_.end())
        it = directoryNames_.insert(
            directory, backup_tree::namesIn(request_.destination->root() + QLatin1Char('/') + directory));
    return *it;
}

// Lists the folder in hand. The next folders' listings are started ahead on
// the session's other connections, so the server lists them while this one
// is planned and downloaded; results are still taken in order.
void CopyJob::nextFolder() {
    if (!running_) return;
    if (folderIndex_ >= folders_.size()) {
        finish();
        return;
    }
    for (qsizetype ahead = folderIndex_; ahead <= folderIndex_ + kListingsAhead && ahead < folders_.size();
         ++ahead)
        startListing(ahead);
    if (listings_.value(folderIndex_).done)
        takeListing(folderIndex_);
    else
        waitingForListing_ = true;
}

void CopyJob::startListing(qsizetype position) {
    if (listings_.contains(position)) return;
    Listing& listing = listings_[position];
    listing.op = session_->fetchMessagesByUIDOperation(folders_.at(position));
    listing.op->start(this,
                      [this, position](const mail::ImapError& error, const mail::MessageListing& result) {
                          const auto it = listings_.find(position);
                          if (!running_ || it == listings_.end()) return;
                          it->done = true;
                          it->error = error;
                          it->result = result;
                          if (waitingForListing_ && position == folderIndex_) {
                              waitingForListing_ = false;
                              takeListing(position);
                          }
                      });
}

void CopyJob::takeListing(qsizetype position) {
    Listing listing = listings_.take(position);
    listed(listing.error, std::move(listing.result));
}

void CopyJob::listed(const mail::ImapError& error, mail::MessageListing listing) {
    const QString& folder = folders_.at(folderIndex_);
    if (error) {
        if (mail::sign_in::classify(error).refusal == mail::sign_in::Refusal::ImapNotEnabled)
            result_.imapNotEnabled = true;
        const QString cause = QStringLiteral("Folder %1 of %2 could not be listed: %3")
                                  .arg(folder, request_.address, error.text);
        if (endsTheAccount(error)) {
            fail(cause);
            return;
        }
        ++result_.failed;
        noteFailure(cause);
        ++folderIndex_;
        nextFolder();
        return;
    }
    messages_ = std::move(listing.messages);
    uidValidity_ = listing.uidValidity;
    done_ = 0;
    emit folderListed(folderIndex_, folder, messages_.size());
    if (!running_) return;
    plan();
}

FolderInfo CopyJob::recordFor(const mail::ImapMessage& m, const Placement& p) const {
    FolderInfo record;
    record.account = request_.address;
    record.folderName = folders_.at(folderIndex_);
    record.messageId = p.messageId;
    record.messageFlag = m.flags;
    record.uid = m.uid;
    record.uidValidity = uidValidity_;
    record.gmailMessageId = m.gmailMessageId;
    record.internalDate = m.internalDate;
    record.size = qint64(m.size);
    record.gmailLabels = m.gmailLabels;
    return record;
}

// Decides from the listing what each message needs: nothing (its file is in
// place), a record (its file is in place but was never indexed), or a download.
void CopyJob::plan() {
    const QString& folder = folders_.at(folderIndex_);
    downloadOrder_.clear();
    nextDownload_ = 0;
    QList<mail::ContentRequest> requests;
    qint64 repaired = 0;
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        const mail::ImapMessage& m = messages_.at(i);
        const Placement p = request_.destination->place(m, folder);
        bool download = true;
        if (!p.name.isEmpty()) {
            const qint64 size = qint64(m.size);
            Slot& slot = slots_[relativePath(p.directory, p.name)];
            const QSet<QString>& names = namesIn(p.directory);
            bool inPlace =
                slot.planned.sameMessage(m) || (slot.recorded.sameMessage(m) && names.contains(p.name));
            for (const auto& [other, otherName] : std::as_const(slot.alternatives))
                inPlace = inPlace || (other.sameMessage(m) && names.contains(otherName));
            if (inPlace) {
                ++result_.alreadyThere;
                ++done_;
                continue;
            }
            if (slot.recorded.size < 0 && slot.planned.size < 0 && names.contains(p.name) &&
                QFileInfo(request_.destination->root() + QLatin1Char('/') + relativePath(p.directory, p.name))
                        .size() == size) {
                // In place but never indexed (the run that stored it was stopped
                // before its record): only the record is missing.
                StoreItem item;
                item.kind = StoreItem::Kind::RecordOnly;
                item.directory = p.directory;
                item.name = p.name;
                item.record = recordFor(m, p);
                ++pendingWrites_;
                ++repaired;
                writer_->push(std::move(item));
                download = false;
            }
            // A later message of the same name is compared with this one when it is written.
            if (slot.planned.size < 0)
                slot.planned = {size, m.gmailMessageId};
            else
                slot.alternatives.append({{size, m.gmailMessageId}, QString()});
        }
        if (download) {
            downloadOrder_.append(i);
            requests.append({m.uid, m.size});
        }
    }
    if (repaired)
        mkLog(QStringLiteral(
                  "%1 message(s) of %2 were in the backup without an index record; their records are added")
                  .arg(repaired)
                  .arg(folder));
    reportProgress();
    if (downloadOrder_.isEmpty()) {
        folderMaybeDone();
        return;
    }
    downloading_ = true;
    contentOp_ = session_->fetchMessagesContentOperation(folder, requests);
    contentOp_->setMessageHandler(
        [this](quint32 uid, const QByteArray& bytes, bool missing) { received(uid, bytes, missing); });
    contentOp_->start(this,
                      [this](const mail::ImapError& error, const mail::Unit&) { downloadsDone(error); });
}

void CopyJob::received(quint32 uid, const QByteArray& bytes, bool missing) {
    if (!running_ || nextDownload_ >= downloadOrder_.size()) return;
    const qsizetype index = downloadOrder_.at(nextDownload_++);
    const mail::ImapMessage& m = messages_.at(index);
    const QString& folder = folders_.at(folderIndex_);
    if (m.uid != uid) {
        fail(QStringLiteral("The server sent message UID %1 of %2 where UID %3 was expected")
                 .arg(uid)
                 .arg(folder)
                 .arg(m.uid));
        return;
    }
    if (missing) {
        // The server confirmed it is gone: nothing is left to back up.
        mkLog(QStringLiteral("Message UID %1 of %2 was deleted on the server before it could be downloaded")
                  .arg(uid)
                  .arg(folder));
        ++result_.goneFromServer;
        ++done_;
        return;
    }
    bytes_ += bytes.size();
    const Placement p = request_.destination->placeByContent(m, folder, bytes);
    StoreItem item;
    item.directory = p.directory;
    item.name = p.name;
    item.bytes = bytes;
    item.record = recordFor(m, p);
    ++pendingWrites_;
    writer_->push(std::move(item));
}

void CopyJob::downloadsDone(const mail::ImapError& error) {
    if (!running_) return;
    downloading_ = false;
    contentOp_.reset();
    if (error) {
        fail(QStringLiteral("Messages of %1 could not be downloaded: %2")
                 .arg(folders_.at(folderIndex_), error.text));
        return;
    }
    if (nextDownload_ < downloadOrder_.size()) {
        fail(QStringLiteral("The server left %1 message(s) of %2 out of its answer")
                 .arg(downloadOrder_.size() - nextDownload_)
                 .arg(folders_.at(folderIndex_)));
        return;
    }
    folderMaybeDone();
}

void CopyJob::stored(const QList<StoreOutcome>& outcomes, const QString& indexError) {
    if (!running_) return;
    for (const StoreOutcome& o : outcomes) {
        --pendingWrites_;
        ++done_;
        switch (o.kind) {
            case StoreOutcome::Kind::Stored:
                ++result_.stored;
                break;
            case StoreOutcome::Kind::AlreadyThere:
                ++result_.alreadyThere;
                break;
            case StoreOutcome::Kind::Recorded:
                ++result_.recorded;
                break;
            case StoreOutcome::Kind::Failed:
                ++result_.failed;
                if (indexError.isEmpty())
                    noteFailure(QStringLiteral("Message %1 could not be stored: %2").arg(o.path, o.error));
                break;
        }
    }
    if (!indexError.isEmpty()) {
        fail(indexError);
        return;
    }
    reportProgress();
    folderMaybeDone();
}

void CopyJob::folderMaybeDone() {
    if (!running_ || downloading_ || pendingWrites_ > 0) return;
    messages_.clear();
    downloadOrder_.clear();
    ++folderIndex_;
    nextFolder();
}

void CopyJob::reportProgress() {
    CopyProgress p;
    p.folder = folders_.at(folderIndex_);
    p.folderIndex = folderIndex_;
    p.folderCount = folders_.size();
    p.done = done_;
    p.total = messages_.size();
    p.bytes = bytes_;
    emit progress(p);
}

void CopyJob::noteFailure(const QString& cause) {
    result_.failures << cause;
    emit failure(cause);
}

// Ends the job at once: what is in the writer's hands is finished, nothing
// more is started.
void CopyJob::fail(const QString& cause) {
    if (!running_) return;
    ++result_.failed;
    noteFailure(cause);
    running_ = false;
    if (session_) session_->cancelAllOperations();
    listings_.clear();
    writer_.reset();
    emit finished(result_);
}

void CopyJob::finish() {
    running_ = false;
    writer_.reset();
    emit finished(result_);
}

}  // namespace mk
