#include "engine/CopyJob.h"

#include <QFileInfo>
#include <algorithm>

#include "engine/ContentDigest.h"
#include "mail/PendingPassword.h"
#include "mail/SignInCheck.h"
#include "platform/Log.h"

namespace mk {

namespace {

// Every folder of the account would fail the same way: no point going on.
bool endsTheAccount(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Authentication ||
           error.code == mail::ImapErrorCode::Certificate;
}

// The server answered, and said no: the connection is fine and the account
// within its limits.
bool refusedByServer(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Protocol && !error.serverResponse.isEmpty() &&
           !mail::isAccountLimit(error);
}

// A folder's UIDs cut into slices of at most `size` UIDs each.
QList<mail::UidRuns> slicesOf(const mail::UidRuns& runs, qint64 size) {
    QList<mail::UidRuns> slices;
    mail::UidRuns current;
    qint64 inCurrent = 0;
    for (auto [first, last] : runs) {
        while (first <= last) {
            const qint64 room = size - inCurrent;
            const quint32 end = quint32(std::min<qint64>(qint64(last), qint64(first) + room - 1));
            current.append({first, end});
            inCurrent += qint64(end) - first + 1;
            if (inCurrent == size) {
                slices.append(std::move(current));
                current.clear();
                inCurrent = 0;
            }
            if (end == last) break;
            first = end + 1;
        }
    }
    if (!current.isEmpty()) slices.append(std::move(current));
    return slices;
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
    std::shared_ptr<mail::PendingPassword> pending;
    if (request_.lookUpPassword) {
        pending = std::make_shared<mail::PendingPassword>();
        session_->setPendingPassword(pending);
    } else {
        session_->setPassword(request_.password);
    }
    if (request_.folders && !request_.storedList) {
        folders_ = *request_.folders;
        beginCopy();
    } else {
        fetchServerFolders();
    }
    if (!running_) return;  // nothing to copy: already finished
    if (pending) {
        // The first connection is on its way: the secret store is asked while
        // it sets up TLS, and it waits for the answer only at LOGIN.
        QString storeError;
        const QString password = request_.lookUpPassword(&storeError);
        if (!password.isEmpty())
            pending->fulfil(password);
        else
            pending->refuse(
                storeError.isEmpty()
                    ? QStringLiteral("No password of %1 is in the secret store.").arg(request_.address)
                    : storeError);
    }
    // The index is opened while the first connection signs in: no answer of
    // the server is handled before this returns.
    QString indexError;
    lookup_ = MessageIndex::open(request_.indexPath, &indexError);
    if (!lookup_) {
        fail(indexError);
        return;
    }
    if (request_.rememberFolderState) {
        for (const FolderState& state :
             lookup_->folderStates(request_.address, request_.destination->root(), &indexError))
            storedStates_.insert(state.folder, state);
        if (!indexError.isEmpty()) {
            fail(indexError);
            return;
        }
    }
}

// The writer (a thread with its own connection to the index) is started
// with the first thing to write: a run that finds nothing changed needs none.
bool CopyJob::ensureWriter() {
    if (writer_) return true;
    QString indexError;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(request_.indexPath, &indexError);
    if (!index) {
        fail(indexError);
        return false;
    }
    writer_ = std::make_unique<StoreWriter>(
        request_.destination->root(), std::move(index), [this](QList<StoreOutcome> outcomes, QString error) {
            // Writer thread: hand over to the main thread (dropped once the job is gone).
            QMetaObject::invokeMethod(
                this,
                [this, outcomes = std::move(outcomes), error = std::move(error)] { stored(outcomes, error); },
                Qt::QueuedConnection);
        });
    return true;
}

// One LIST: with a stored folder list, to follow the server's folders; with
// none, this run copies what the server lists.
void CopyJob::fetchServerFolders() {
    foldersOp_ = session_->fetchAllFoldersOperation();
    foldersOp_->start(this, [this](const mail::ImapError& error, const QList<mail::ImapFolder>& folders) {
        foldersOp_.reset();
        if (!running_) return;
        if (error) {
            const QString cause =
                (request_.storedList
                     ? QStringLiteral("The server's folder list of %1 could not be fetched: %2")
                     : QStringLiteral(
                           "The folder list of %1 is missing and the server's could not be fetched: %2"))
                    .arg(request_.address, error.text);
            mail::isAccountLimit(error) ? interrupt(cause) : fail(cause);
            return;
        }
        if (request_.storedList) {
            reconcileFolders(folders);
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

void CopyJob::reconcileFolders(const QList<mail::ImapFolder>& folders) {
    // Gmail's namespace has no prefix and "/" as delimiter; a server that
    // announced none is read the same way.
    const mail::ImapNamespace ns = session_->defaultNamespace().value_or(mail::ImapNamespace{});
    const FolderReconciliation reconciled = folder_reconcile::reconcile(
        *request_.storedList, folder_list::serverFoldersOf(folders, [&ns](const QString& path) {
            return ns.componentsFromPath(path);
        }));
    for (const QString& folder : reconciled.gone) {
        QString indexError;
        const qint64 records = lookup_ ? lookup_->recordCount(request_.address, folder, &indexError) : 0;
        if (!indexError.isEmpty()) mkLog(indexError);
        result_.foldersGone.append({folder, records});
    }
    result_.foldersAdded = reconciled.added;
    result_.foldersBack = reconciled.returned;
    folders_ = reconciled.toCopy;
    emit foldersReconciled(reconciled);
    if (!running_) return;
    beginCopy();
}

void CopyJob::cancel() {
    if (!running_) return;
    running_ = false;
    result_.cancelled = true;
    if (session_) session_->cancelAllOperations();
    uidListings_.clear();
    flagChanges_.clear();
    sliceListings_.clear();
    firstSlicesAhead_.clear();
    writer_.reset();
}

void CopyJob::beginCopy() {
    emit foldersKnown(folders_);
    if (!running_) return;
    folderIndex_ = 0;
    tasks_ = QList<FolderTask>(folders_.size());
    if (request_.rememberFolderState && !folders_.isEmpty()) {
        fetchStatus();
        return;
    }
    nextFolder();
}

// One STATUS per folder, all on one connection, before anything is listed.
void CopyJob::fetchStatus() {
    statusOp_ = session_->fetchFolderStatusOperation(folders_);
    statusOp_->start(this, [this](const mail::ImapError& error, const QList<mail::FolderStatus>& statuses) {
        statusOp_.reset();
        if (error) {
            const QString cause = QStringLiteral("The folders of %1 could not be looked at: %2")
                                      .arg(request_.address, error.text);
            if (mail::isAccountLimit(error)) return interrupt(cause);
            if (endsTheAccount(error)) return fail(cause);
            // Each listing will say for itself what is wrong.
        }
        decide(statuses);
    });
}

void CopyJob::decide(const QList<mail::FolderStatus>& statuses) {
    const QDateTime wholeAgain =
        QDateTime::currentDateTimeUtc().addDays(-std::max(0, request_.wholeListingDays));
    for (qsizetype i = 0; i < folders_.size(); ++i) {
        FolderTask& task = tasks_[i];
        if (i < statuses.size() && statuses[i].folder == folders_[i]) task.status = statuses[i];
        const auto stored = storedStates_.constFind(folders_[i]);
        if (stored != storedStates_.constEnd()) task.listedWhole = stored->listedWhole;
        const mail::FolderStatus& status = task.status;
        if (stored != storedStates_.constEnd() && status.known && stored->uidValidity == status.uidValidity &&
            stored->highestModSeq && status.highestModSeq && stored->highestModSeq != status.highestModSeq) {
            task.flagsSince = stored->highestModSeq;
            task.flagsBelow = stored->uidNext;
        }
        if (request_.listing == CopyRequest::Listing::EveryMessage || !status.known ||
            stored == storedStates_.constEnd() || stored->uidValidity != status.uidValidity ||
            stored->uidNext > status.uidNext || stored->listedWhole <= wholeAgain) {
            task.work = Work::Whole;
        } else if (stored->uidNext == status.uidNext && stored->highestModSeq == status.highestModSeq) {
            task.work = Work::Skip;
        } else {
            task.work = Work::Since;
            task.fromUid = stored->uidNext;
        }
    }
    nextFolder();
    // With folders to list, the other connections sign in now, while the
    // first listing runs, rather than when a slice or a download needs them.
    if (running_ && session_ &&
        std::any_of(tasks_.cbegin(), tasks_.cend(), [](const FolderTask& t) { return t.work != Work::Skip; }))
        session_->openAllConnections();
}

// Lists the folder in hand in slices; the next folder's UIDs are asked for
// ahead, so the server works on them while this one is downloaded.
void CopyJob::nextFolder() {
    while (running_ && folderIndex_ < folders_.size() && tasks_[folderIndex_].work == Work::Skip) {
        ++result_.foldersSkipped;
        emit folderListed(folderIndex_, folders_.at(folderIndex_), 0);
        ++folderIndex_;
    }
    if (!running_) return;
    if (folderIndex_ >= folders_.size()) {
        finish();
        return;
    }
    slices_.clear();
    sliceIndex_ = 0;
    sliceListings_.clear();
    folderTotal_ = 0;
    folderFailures_ = 0;
    stateSaving_ = stateSaved_ = false;
    done_ = 0;
    startUids(folderIndex_);
    if (uidListings_.value(folderIndex_).done)
        takeUids();
    else
        waitingForUids_ = true;
}

void CopyJob::startUids(qsizetype position) {
    if (position >= folders_.size() || uidListings_.contains(position)) return;
    const FolderTask& task = tasks_[position];
    if (task.work == Work::Skip) return;
    if (task.flagsSince) {
        fetchFlagChanges(position);
        return;
    }
    auto& pending = uidListings_[position];
    pending.op =
        session_->fetchUidsOperation(folders_.at(position), task.work == Work::Since ? task.fromUid : 1);
    pending.op->start(this, [this, position](const mail::ImapError& error, const mail::UidListing& result) {
        const auto it = uidListings_.find(position);
        if (!running_ || it == uidListings_.end()) return;
        it->done = true;
        it->error = error;
        it->result = result;
        if (waitingForUids_ && position == folderIndex_) {
            waitingForUids_ = false;
            takeUids();
        } else if (position > folderIndex_ && !error) {
            listFirstSliceAhead(position, result);
        }
    });
}

// Flags and labels changed on the server reach the index before the folder's
// new state is kept (after its new messages), so a run cut short asks again.
// The folder's new UIDs are listed once they are in.
void CopyJob::fetchFlagChanges(qsizetype position) {
    if (flagChanges_.contains(position)) return;
    const FolderTask& task = tasks_[position];
    auto op = session_->fetchFlagChangesOperation(folders_.at(position), task.flagsBelow, task.flagsSince);
    flagChanges_.insert(position, op);
    op->start(this, [this, position](const mail::ImapError& error, const mail::MessageListing& changes) {
        flagChanges_.remove(position);
        if (!running_) return;
        FolderTask& task = tasks_[position];
        const quint64 storedModSeq = std::exchange(task.flagsSince, 0);
        if (!error) {
            if (!applyFlagChanges(position, changes)) return;
            startUids(position);
            return;
        }
        if (refusedByServer(error)) {
            // A server that announces CONDSTORE but refuses CHANGEDSINCE must
            // not keep the folder's new messages from the backup. The stored
            // HIGHESTMODSEQ stays, so the next run asks again.
            task.status.highestModSeq = storedModSeq;
            mkLog(QStringLiteral("The changed flags of folder %1 of %2 could not be fetched: %3")
                      .arg(folders_.at(position), request_.address, error.text));
            startUids(position);
            return;
        }
        // The listing's error path handles it, as if the listing had failed.
        auto& failed = uidListings_[position];
        failed.done = true;
        failed.error = error;
        if (waitingForUids_ && position == folderIndex_) {
            waitingForUids_ = false;
            takeUids();
        }
    });
}

bool CopyJob::applyFlagChanges(qsizetype position, const mail::MessageListing& changes) {
    QList<MessageIndex::FlagChange> updates;
    updates.reserve(changes.messages.size());
    for (const mail::ImapMessage& m : changes.messages) {
        MessageIndex::FlagChange change{m.uid, m.flags, std::nullopt};
        if (!m.gmailLabels.isEmpty()) change.gmailLabels = m.gmailLabels;
        updates.append(std::move(change));
    }
    QString error;
    if (!lookup_->updateFlags(request_.address, folders_.at(position), tasks_[position].status.uidValidity,
                              updates, &error)) {
        fail(error);
        return false;
    }
    return true;
}

// Handles a listing's error; true when the folder is done with (the job may
// have ended).
bool CopyJob::listingFailed(const mail::ImapError& error) {
    if (!error) return false;
    const QString& folder = folders_.at(folderIndex_);
    if (mail::sign_in::classify(error).refusal == mail::sign_in::Refusal::ImapNotEnabled)
        result_.imapNotEnabled = true;
    const QString cause =
        QStringLiteral("Folder %1 of %2 could not be listed: %3").arg(folder, request_.address, error.text);
    if (mail::isAccountLimit(error)) {
        interrupt(cause);
        return true;
    }
    if (endsTheAccount(error)) {
        fail(cause);
        return true;
    }
    ++result_.failed;
    ++folderFailures_;
    noteFailure(cause);
    for (auto& pending : sliceListings_)
        if (pending.op) pending.op->cancel();
    sliceListings_.clear();
    slices_.clear();
    folderMaybeDone();
    return true;
}

void CopyJob::takeUids() {
    Pending<mail::UidListing> listing = uidListings_.take(folderIndex_);
    if (listingFailed(listing.error)) return;
    uidValidity_ = listing.result.uidValidity;
    folderTotal_ = listing.result.count;
    result_.listed += folderTotal_;
    slices_ = slicesOf(listing.result.uids, kSlice);
    if (auto ahead = firstSlicesAhead_.find(folderIndex_); ahead != firstSlicesAhead_.end()) {
        sliceListings_.insert(0, std::move(*ahead));
        firstSlicesAhead_.erase(ahead);
    }
    if (slices_.isEmpty()) {
        emit folderListed(folderIndex_, folders_.at(folderIndex_), 0);
        if (!running_) return;
        reportProgress();
        folderMaybeDone();
        return;
    }
    // The slices first: they go to the connection just freed, the next
    // folder's UIDs to another.
    startSlices();
    qsizetype ahead = folderIndex_ + 1;
    while (ahead < folders_.size() && tasks_[ahead].work == Work::Skip) ++ahead;
    startUids(ahead);
    takeSlice();
}

void CopyJob::startSlices() {
    for (qsizetype k = sliceIndex_; k < slices_.size() && k <= sliceIndex_ + kSlicesAhead; ++k)
        if (!sliceListings_.contains(k)) listSlice(folderIndex_, k, slices_.at(k));
}

void CopyJob::listFirstSliceAhead(qsizetype position, const mail::UidListing& uids) {
    const QList<mail::UidRuns> slices = slicesOf(uids.uids, kSlice);
    if (!slices.isEmpty() && !firstSlicesAhead_.contains(position)) listSlice(position, 0, slices.first());
}

// Where the listing of slice `k` of the folder at `position` is kept: with the
// folder in hand's, or ahead.
CopyJob::Pending<mail::MessageListing>* CopyJob::sliceListing(qsizetype position, qsizetype k) {
    if (position == folderIndex_) {
        const auto it = sliceListings_.find(k);
        return it == sliceListings_.end() ? nullptr : &*it;
    }
    const auto it = firstSlicesAhead_.find(position);
    return k == 0 && it != firstSlicesAhead_.end() ? &*it : nullptr;
}

void CopyJob::listSlice(qsizetype position, qsizetype k, const mail::UidRuns& uids) {
    auto& pending = position == folderIndex_ ? sliceListings_[k] : firstSlicesAhead_[position];
    pending.op = session_->fetchMessagesByUIDOperation(folders_.at(position), uids);
    pending.op->start(
        this, [this, position, k](const mail::ImapError& error, const mail::MessageListing& result) {
            Pending<mail::MessageListing>* listing = running_ ? sliceListing(position, k) : nullptr;
            if (!listing) return;
            listing->done = true;
            listing->error = error;
            listing->result = result;
            if (waitingForSlice_ && position == folderIndex_ && k == sliceIndex_) {
                waitingForSlice_ = false;
                takeSlice();
            }
        });
}

void CopyJob::takeSlice() {
    if (!sliceListings_.value(sliceIndex_).done) {
        waitingForSlice_ = true;
        return;
    }
    Pending<mail::MessageListing> listing = sliceListings_.take(sliceIndex_);
    if (listingFailed(listing.error)) return;
    if (listing.result.uidValidity && uidValidity_ && listing.result.uidValidity != uidValidity_) {
        // The folder was rebuilt on the server while it was listed: its UIDs mean
        // nothing any more. What was stored stays; the next run lists it whole.
        ++folderFailures_;
        noteFailure(QStringLiteral("Folder %1 of %2 changed its UIDVALIDITY while it was listed; the next "
                                   "backup lists it again")
                        .arg(folders_.at(folderIndex_), request_.address));
        ++result_.failed;
        slices_.clear();
        folderMaybeDone();
        return;
    }
    messages_ = std::move(listing.result.messages);
    // Told once the first messages are in hand, before their downloads start.
    if (sliceIndex_ == 0) emit folderListed(folderIndex_, folders_.at(folderIndex_), folderTotal_);
    if (!running_) return;
    ++sliceIndex_;
    startSlices();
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

void CopyJob::push(StoreItem item, const QString& plannedSlot) {
    if (!ensureWriter()) return;
    ++pendingWrites_;
    pushedSlots_.append(plannedSlot);
    writer_->push(std::move(item));
}

// Whether the message is in place under its planned name: planned earlier in
// this run, or recorded in the index with its file still there.
bool CopyJob::inPlace(const mail::ImapMessage& m, const QString& slot, bool* recordedButGone) {
    const auto planned = planned_.constFind(slot);
    if (planned != planned_.constEnd())
        for (const Copy& copy : *planned)
            if (copy.sameMessage(m)) return true;
    QString error;
    const QList<StoredFile> files = lookup_->filesInSlot(request_.address, slot, &error);
    if (!error.isEmpty()) {
        fail(error);
        return true;
    }
    const QString root = request_.destination->root() + QLatin1Char('/');
    for (const StoredFile& file : files) {
        if (!Copy{file.size, file.gmailMessageId}.sameMessage(m)) continue;
        if (!QFileInfo::exists(root + file.path)) {
            *recordedButGone = true;
            continue;
        }
        if (request_.checkFiles) checkFile(file);
        // Gmail lists all of a message's labels wherever it is met: one given
        // later reaches the record when the message shows up in its folder.
        if (m.gmailMessageId && !m.gmailLabels.isEmpty() &&
            QSet<QString>(m.gmailLabels.cbegin(), m.gmailLabels.cend()) !=
                QSet<QString>(file.gmailLabels.cbegin(), file.gmailLabels.cend()) &&
            !lookup_->setLabels(request_.address, file.path, m.gmailLabels, &error))
            fail(error);
        return true;
    }
    return false;
}

// A file in place against its record: the same size and the same digest.
void CopyJob::checkFile(const StoredFile& file) {
    if (checkedSlots_.contains(file.path)) return;
    checkedSlots_.insert(file.path);
    ++result_.checked;
    QString digest;
    qint64 size = -1;
    const QString absolute = request_.destination->root() + QLatin1Char('/') + file.path;
    QString difference;
    if (!fileDigest(absolute, &digest, &size))
        difference = QStringLiteral("%1 cannot be read").arg(absolute);
    else if (file.size >= 0 && size != file.size)
        difference = QStringLiteral("%1 has %2 bytes; the server's message has %3")
                         .arg(absolute)
                         .arg(size)
                         .arg(file.size);
    else if (!file.digest.isEmpty() && digest != file.digest)
        difference =
            QStringLiteral("%1 differs from the message that was stored (its digest changed)").arg(absolute);
    if (!difference.isEmpty()) {
        result_.differences << difference;
        emit failure(difference);
        return;
    }
    QString error;
    // Records kept before digests were get the digest of the file that agrees in size.
    if (file.digest.isEmpty() && !lookup_->setDigest(request_.address, file.path, digest, &error))
        fail(error);
}

// Decides from the slice's listing what each message needs: nothing (its
// file is in place), a record (its file is in place but was never indexed),
// or a download.
void CopyJob::plan() {
    const QString& folder = folders_.at(folderIndex_);
    const QString root = request_.destination->root() + QLatin1Char('/');
    downloadOrder_.clear();
    nextDownload_ = 0;
    QList<mail::ContentRequest> requests;
    qint64 repaired = 0;
    for (qsizetype i = 0; i < messages_.size() && running_; ++i) {
        const mail::ImapMessage& m = messages_.at(i);
        const Placement p = request_.destination->place(m, folder);
        bool download = true;
        if (!p.name.isEmpty()) {
            const QString slot = relativePath(p.directory, p.name);
            bool recordedButGone = false;
            if (inPlace(m, slot, &recordedButGone)) {
                ++result_.alreadyThere;
                ++done_;
                continue;
            }
            if (!running_) return;
            if (recordedButGone) ++result_.missingFiles;
            QList<Copy>& planned = planned_[slot];
            if (!recordedButGone && planned.isEmpty() && QFileInfo(root + slot).size() == qint64(m.size) &&
                lookup_->filesInSlot(request_.address, slot, nullptr).isEmpty()) {
                // In place but never indexed (the run that stored it was stopped
                // before its record): only the record is missing.
                StoreItem item;
                item.kind = StoreItem::Kind::RecordOnly;
                item.directory = p.directory;
                item.name = p.name;
                item.record = recordFor(m, p);
                ++repaired;
                push(std::move(item), slot);
                download = false;
            }
            // A later message of the same name is compared with this one when it is written.
            planned.append({qint64(m.size), m.gmailMessageId});
            if (download) {
                downloadOrder_.append(i);
                requests.append({m.uid, m.size});
                pushedSlotsOfDownloads_.append(slot);
            }
            continue;
        }
        downloadOrder_.append(i);
        requests.append({m.uid, m.size});
        pushedSlotsOfDownloads_.append(QString());
    }
    if (!running_) return;
    if (repaired)
        mkLog(QStringLiteral(
                  "%1 message(s) of %2 were in the backup without an index record; their records are added")
                  .arg(repaired)
                  .arg(folder));
    reportProgress();
    if (downloadOrder_.isEmpty()) {
        messages_.clear();
        if (sliceIndex_ < slices_.size())
            takeSlice();
        else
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
    const qsizetype position = nextDownload_++;
    const qsizetype index = downloadOrder_.at(position);
    const QString slot = pushedSlotsOfDownloads_.value(position);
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
        if (!slot.isEmpty()) {
            QList<Copy>& planned = planned_[slot];
            if (!planned.isEmpty()) planned.removeFirst();
            if (planned.isEmpty()) planned_.remove(slot);
        }
        return;
    }
    bytes_ += bytes.size();
    const Placement p = request_.destination->placeByContent(m, folder, bytes);
    StoreItem item;
    item.directory = p.directory;
    item.name = p.name;
    item.bytes = bytes;
    item.record = recordFor(m, p);
    push(std::move(item), slot);
}

void CopyJob::downloadsDone(const mail::ImapError& error) {
    if (!running_) return;
    downloading_ = false;
    contentOp_.reset();
    pushedSlotsOfDownloads_.clear();
    if (error) {
        const QString cause = QStringLiteral("Messages of %1 could not be downloaded: %2")
                                  .arg(folders_.at(folderIndex_), error.text);
        mail::isAccountLimit(error) ? interrupt(cause) : fail(cause);
        return;
    }
    if (nextDownload_ < downloadOrder_.size()) {
        fail(QStringLiteral("The server left %1 message(s) of %2 out of its answer")
                 .arg(downloadOrder_.size() - nextDownload_)
                 .arg(folders_.at(folderIndex_)));
        return;
    }
    messages_.clear();
    downloadOrder_.clear();
    if (sliceIndex_ < slices_.size())
        takeSlice();
    else
        folderMaybeDone();
}

void CopyJob::stored(const QList<StoreOutcome>& outcomes, const QString& indexError) {
    if (!running_) return;
    for (const StoreOutcome& o : outcomes) {
        --pendingWrites_;
        const QString slot = pushedSlots_.isEmpty() ? QString() : pushedSlots_.takeFirst();
        if (!slot.isEmpty()) {
            // Its record is in the index now (or it failed and may be tried again).
            const auto it = planned_.find(slot);
            if (it != planned_.end()) {
                if (!it->isEmpty()) it->removeFirst();
                if (it->isEmpty()) planned_.erase(it);
            }
        }
        if (o.kind == StoreOutcome::Kind::StateSaved) {
            stateSaved_ = true;
            continue;
        }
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
                ++folderFailures_;
                if (indexError.isEmpty())
                    noteFailure(QStringLiteral("Message %1 could not be stored: %2").arg(o.path, o.error));
                break;
            case StoreOutcome::Kind::StateSaved:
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

// A folder is done once its slices are listed and downloaded and every file
// is written and recorded; then its state goes into the index, after them.
void CopyJob::folderMaybeDone() {
    if (!running_ || downloading_ || pendingWrites_ > 0 || !messages_.isEmpty()) return;
    if (sliceIndex_ < slices_.size()) return;
    if (request_.rememberFolderState && !stateSaved_ && !stateSaving_ && folderFailures_ == 0) {
        const FolderTask& task = tasks_[folderIndex_];
        if (task.status.known && task.status.uidValidity == uidValidity_) {
            stateSaving_ = true;
            StoreItem item;
            item.kind = StoreItem::Kind::FolderState;
            item.record.account = request_.address;
            item.folderState.folder = folders_.at(folderIndex_);
            item.folderState.uidValidity = task.status.uidValidity;
            item.folderState.uidNext = task.status.uidNext;
            item.folderState.highestModSeq = task.status.highestModSeq;
            item.folderState.listedWhole =
                task.work == Work::Whole ? QDateTime::currentDateTimeUtc() : task.listedWhole;
            push(std::move(item), QString());
            return;
        }
    }
    if (stateSaving_ && !stateSaved_) return;
    ++folderIndex_;
    nextFolder();
}

void CopyJob::reportProgress() {
    CopyProgress p;
    p.folder = folders_.at(folderIndex_);
    p.folderIndex = folderIndex_;
    p.folderCount = folders_.size();
    p.done = done_;
    p.total = folderTotal_;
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
    uidListings_.clear();
    sliceListings_.clear();
    writer_.reset();
    emit finished(result_);
}

// The account's quota is used up: stop asking. Nothing is wrong with what
// was stored; the next run lists the unfinished folders again and downloads
// only what is not there yet.
void CopyJob::interrupt(const QString& cause) {
    if (!running_) return;
    result_.interrupted = true;
    mkLog(cause);
    running_ = false;
    if (session_) session_->cancelAllOperations();
    uidListings_.clear();
    sliceListings_.clear();
    writer_.reset();
    emit finished(result_);
}

void CopyJob::finish() {
    running_ = false;
    writer_.reset();
    emit finished(result_);
}

}  // namespace mk
