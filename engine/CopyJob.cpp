#include "engine/CopyJob.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "engine/StatusTexts.h"
#include "engine/TreeAudit.h"
#include "engine/TreeStamps.h"
#include "mail/OAuthTokens.h"
#include "mail/PendingPassword.h"
#include "platform/Log.h"

namespace mk {

namespace {

// Every folder of the account would fail the same way: no point going on.
bool endsTheAccount(const mail::ImapError& error) { return error.scope == mail::ErrorScope::Account; }

// The server answered, and said no: the connection is fine and the account
// within its limits.
bool refusedByServer(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Protocol && !error.serverResponse.isEmpty() &&
           (error.scope == mail::ErrorScope::Folder || error.scope == mail::ErrorScope::Message);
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

FolderFileFacts factsOf(const mail::ImapMessage& m) { return {m.flags, m.keywords, m.internalDate}; }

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
    if (auto tokens = mail::oauth::tokensIfGoogle(request_.address)) {
        // Signs in the account's way: by token, asked for once TLS is up.
        session_->setAccessTokens(tokens);
    } else if (request_.lookUpPassword) {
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
    // The index is opened while the first connection sets up TLS: no answer
    // of the server is handled before this returns.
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
    // When this run likely has work (the last one had, or nothing says what
    // the server holds), the other connections sign in now, alongside the
    // first: a folder with work is opened the moment its STATUS says so, not
    // a TLS set-up and a sign-in later. A run after one that found nothing
    // waits for the STATUS answers and spares the server the sign-ins.
    if (!request_.rememberFolderState || storedStates_.isEmpty() ||
        lookup_->lastRunFoundWork(request_.address, request_.destination->root()).value_or(true))
        session_->openAllConnections();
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
    if (request_.rememberFolderState) {
        // The tree is looked at while the first connection signs in, too.
        tree_ = std::make_unique<TreeStamps>(request_.destination->root(), request_.address);
        if (!tree_->check(*lookup_, &indexError)) {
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
    if (tree_ && !tree_->beginWriting(*lookup_, &indexError)) {
        fail(indexError);
        return false;
    }
    std::unique_ptr<MessageIndex> index = MessageIndex::open(request_.indexPath, &indexError);
    if (!index) {
        fail(indexError);
        return false;
    }
    writer_ = std::make_unique<StoreWriter>(
        request_.destination->root(), std::move(index), [this](QList<StoreOutcome> outcomes, QString error) {
            // Writer thread: hand over to the main thread (dropped once the job is gone).
            QMetaObject::invokeMethod(
                &outcomes_,
                [this, outcomes = std::move(outcomes), error = std::move(error)] { stored(outcomes, error); },
                Qt::QueuedConnection);
        });
    if (search_filling::Feeder* feeder = searchFeeder())
        writer_->onRecorded([feeder](const QList<FolderInfo>& records) { feeder->push(records); });
    return true;
}

// The search index's feeder, started with the first thing the run tells it.
search_filling::Feeder* CopyJob::searchFeeder() {
    if (request_.searchIndexPath.isEmpty()) return nullptr;
    if (!searchFeeder_)
        searchFeeder_ = std::make_unique<search_filling::Feeder>(
            request_.destination->root(), request_.searchIndexPath, request_.indexPath);
    return searchFeeder_.get();
}

// One LIST: with a stored folder list, to follow the server's folders; with
// none, this run copies what the server lists.
void CopyJob::fetchServerFolders() {
    fetchingFolders_ = true;
    foldersOp_ = session_->fetchAllFoldersOperation();
    foldersOp_->start(this, [this](const mail::ImapError& error, const QList<mail::ImapFolder>& folders) {
        foldersOp_.reset();
        fetchingFolders_ = bool(error);
        if (!running_) return;
        if (error) {
            keepAlert(error);
            const QString cause =
                (request_.storedList
                     ? QStringLiteral("The server's folder list of %1 could not be fetched: %2")
                     : QStringLiteral(
                           "The folder list of %1 is missing and the server's could not be fetched: %2"))
                    .arg(request_.address, error.text);
            if (retryLater(error, cause)) return;
            mail::isAccountLimit(error) ? interrupt(cause) : fail(cause);
            return;
        }
        if (request_.storedList) {
            reconcileFolders(folders);
            return;
        }
        for (const mail::ImapFolder& folder : folders)
            if (folder.selectable) folders_ << folder.path;
        takeFolderOrder(folders);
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
    takeFolderOrder(folders);
    emit foldersReconciled(reconciled);
    if (!running_) return;
    beginCopy();
}

// Gmail shows every message of a label again in All Mail: that folder goes
// last, so a new message is downloaded from (and recorded in) the folder it
// was delivered to, and All Mail brings only what no other folder has.
void CopyJob::takeFolderOrder(const QList<mail::ImapFolder>& server) {
    QSet<QString> allMail;
    for (const mail::ImapFolder& folder : server)
        if (folder.allMail) allMail.insert(folder.path);
    if (allMail.isEmpty()) return;
    std::stable_partition(folders_.begin(), folders_.end(),
                          [&allMail](const QString& folder) { return !allMail.contains(folder); });
}

void CopyJob::cancel() { stop(Ending::Cancelled); }

void CopyJob::beginCopy() {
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
            keepAlert(error);
            const QString cause = QStringLiteral("The folders of %1 could not be looked at: %2")
                                      .arg(request_.address, error.text);
            if (retryLater(error, cause)) return;
            if (mail::isAccountLimit(error)) return interrupt(cause);
            if (endsTheAccount(error)) return fail(cause);
            // Each listing will say for itself what is wrong.
        }
        decide(statuses);
    });
}

void CopyJob::decide(const QList<mail::FolderStatus>& statuses) {
    decided_ = true;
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
            stored->uidNext > status.uidNext || stored->listedWhole <= wholeAgain ||
            (tree_ && !tree_->gone().isEmpty())) {
            task.work = Work::Whole;
        } else if (stored->uidNext == status.uidNext && stored->highestModSeq == status.highestModSeq) {
            task.work = Work::Skip;
        } else {
            task.work = Work::Since;
            task.fromUid = stored->uidNext;
        }
    }
    nextFolder();
    if (running_ && folderIndex_ < folders_.size()) startFoldersAhead();
}

// The next folders with work are opened now, each on its own connection,
// while the one in hand is listed and downloaded.
void CopyJob::startFoldersAhead() {
    qsizetype ahead = 0;
    for (qsizetype position = folderIndex_ + 1; position < folders_.size() && ahead < kFoldersAhead;
         ++position) {
        if (tasks_[position].work == Work::Skip) continue;
        startUids(position);
        ++ahead;
    }
}

// Lists the folder in hand in slices; the next folder's UIDs are asked for
// ahead, so the server works on them while this one is downloaded.
void CopyJob::nextFolder(bool again) {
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
    // A folder listed again after a fault keeps its failures: its state is
    // kept only when every message of it is stored.
    if (!again) {
        folderFailures_ = 0;
        // Listed again after a fault, a folder keeps what it learnt of its files.
        metadata_ = request_.destination->describeFolder(folders_.at(folderIndex_));
        if (metadata_)
            metadataDirectory_ =
                request_.destination->place(mail::ImapMessage(), folders_.at(folderIndex_)).directory;
    }
    stateSaving_ = stateSaved_ = false;
    metadataSaving_ = metadataSaved_ = false;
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
    // All of a folder's work goes to the connection that opened it.
    session_->holdFolder(folders_.at(position));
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
        // The listing's error path handles it, as if the listing had failed;
        // a folder listed again after a passing fault asks for the flags again.
        task.flagsSince = storedModSeq;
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
        MessageIndex::FlagChange change{m.uid, m.flags, std::nullopt, m.keywords};
        if (!m.gmailLabels.isEmpty()) change.gmailLabels = m.gmailLabels;
        updates.append(std::move(change));
    }
    QString error;
    if (!lookup_->updateFlags(request_.address, folders_.at(position), tasks_[position].status.uidValidity,
                              updates, &error)) {
        fail(error);
        return false;
    }
    QList<quint32> relabelled;
    for (const MessageIndex::FlagChange& change : std::as_const(updates))
        if (change.gmailLabels) relabelled << change.uid;
    if (!relabelled.isEmpty() && searchFeeder())
        searchFeeder()->relabelUids(request_.address, folders_.at(position),
                                    tasks_[position].status.uidValidity, relabelled);
    return true;
}

// Handles a listing's error; true when the folder is done with (the job may
// have ended).
bool CopyJob::listingFailed(const mail::ImapError& error) {
    if (!error) return false;
    keepAlert(error);
    const QString& folder = folders_.at(folderIndex_);
    const QString cause =
        QStringLiteral("Folder %1 of %2 could not be listed: %3").arg(folder, request_.address, error.text);
    if (retryLater(error, cause)) return true;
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
    startSlices();
    startFoldersAhead();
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
    record.keywords = m.keywords;
    return record;
}

void CopyJob::describe(const QString& path, const FolderFileFacts& facts) {
    if (!metadata_ || path.size() <= metadataDirectory_.size() || !path.startsWith(metadataDirectory_) ||
        path.at(metadataDirectory_.size()) != QLatin1Char('/'))
        return;
    const QString name = path.mid(metadataDirectory_.size() + 1);
    if (folder_metadata::isMessageFileName(name)) metadata_->files.insert(name, facts);
}

void CopyJob::push(StoreItem item, const PlannedCopy& planned) {
    if (!ensureWriter()) return;
    ++pendingWrites_;
    pushed_.append(planned);
    writer_->push(std::move(item));
}

// Its record is in the index now, or it was not stored after all.
void CopyJob::unplan(const PlannedCopy& copy) {
    if (copy.messageId.isEmpty()) return;
    const auto it = planned_.find(copy.messageId);
    if (it == planned_.end()) return;
    it->removeIf([&](const FolderInfo& p) { return p.uid == copy.uid && p.folderName == copy.folder; });
    if (it->isEmpty()) planned_.erase(it);
}

// What the listed message needs, from its copies planned in this run and
// its records in the destination (`stored`, filled for the caller).
copy_plan::Step CopyJob::stepFor(const mail::ImapMessage& m, const Placement& p, QList<FolderInfo>* stored) {
    const QString& folder = folders_.at(folderIndex_);
    QString error;
    // A message without a Message-ID is named after its bytes, so before they
    // are downloaded only the UID it was stored under can find it.
    *stored = p.messageId.isEmpty() ? lookup_->recordsOfUid(request_.address, folder, m.uid, &error)
                                    : lookup_->recordsOfMessageId(request_.address, p.messageId, &error);
    if (!error.isEmpty()) {
        fail(error);
        return {};
    }
    stored->removeIf([&](const FolderInfo& r) { return !request_.destination->holds(p, r.path); });
    const QString root = request_.destination->root() + QLatin1Char('/');
    const QString slot = p.name.isEmpty() ? QString() : relativePath(p.directory, p.name);
    return copy_plan::decide(
        {m, folder, uidValidity_}, p.messageId.isEmpty() ? QList<FolderInfo>() : planned_.value(p.messageId),
        *stored, [&](const QString& path) { return QFileInfo::exists(root + path); },
        [&] {
            // In place but never indexed (the run that stored it was stopped
            // before its record): only the record is missing.
            return !slot.isEmpty() && QFileInfo(root + slot).size() == qint64(m.size) &&
                   lookup_->filesInSlot(request_.address, slot, nullptr).isEmpty();
        });
}

// The message is in place as `record`. Gmail lists all of a message's
// labels wherever it is met: one given later reaches the record when the
// message shows up in its folder. False when its file is damaged
// (`difference` says how): it is to be downloaded again.
bool CopyJob::inPlace(const mail::ImapMessage& m, const FolderInfo& record, QString* difference) {
    if (request_.checkFiles) {
        *difference = checkFile(record);
        if (!difference->isEmpty()) return false;
    }
    QString error;
    if (m.gmailMessageId && !m.gmailLabels.isEmpty() &&
        QSet<QString>(m.gmailLabels.cbegin(), m.gmailLabels.cend()) !=
            QSet<QString>(record.gmailLabels.cbegin(), record.gmailLabels.cend()) &&
        !lookup_->setLabels(request_.address, record.path, m.gmailLabels, &error)) {
        fail(error);
    } else if (m.gmailMessageId && !m.gmailLabels.isEmpty() && searchFeeder()) {
        searchFeeder()->relabel(record.path, m.gmailLabels);
    }
    return true;
}

// A file in place against its record: the same size and the same digest.
// How it differs; empty when it agrees, or was checked before in this run.
QString CopyJob::checkFile(const FolderInfo& file) {
    if (checkedSlots_.contains(file.path)) return {};
    checkedSlots_.insert(file.path);
    ++result_.checked;
    QString digest;
    const QString absolute = request_.destination->root() + QLatin1Char('/') + file.path;
    const QString difference = tree_audit::differenceOf(absolute, file, &digest);
    if (!difference.isEmpty()) return difference;
    QString error;
    // Records kept before digests were get the digest of the file that agrees in size.
    if (file.digest.isEmpty() && !lookup_->setDigest(request_.address, file.path, digest, &error))
        fail(error);
    return {};
}

// A damaged file that stays as it was: named, and told as a failure.
void CopyJob::notRepaired(const PlannedCopy& copy, const QString& why) {
    repairs_.remove(copy.repair->path);
    const QString line = QStringLiteral("%1; not repaired: %2").arg(copy.difference, why);
    result_.differences << line;
    emit failure(line);
}

// Decides from the slice's listing what each message needs: nothing (its
// file is in place), a record (its file is in place but was never indexed),
// or a download.
void CopyJob::plan() {
    const QString& folder = folders_.at(folderIndex_);
    downloadOrder_.clear();
    downloadsPlanned_.clear();
    nextDownload_ = 0;
    QList<mail::ContentRequest> requests;
    qint64 repaired = 0;
    QList<FolderInfo> stored;
    QList<FolderInfo> completed;  // records from the tree alone, completed from this listing
    for (qsizetype i = 0; i < messages_.size() && running_; ++i) {
        const mail::ImapMessage& m = messages_.at(i);
        const Placement p = request_.destination->place(m, folder);
        const copy_plan::Step step = stepFor(m, p, &stored);
        if (!running_) return;
        if (step.action == copy_plan::Action::InPlace) {
            if (step.match >= 0 && copy_plan::fromTreeOnly(stored.at(step.match))) {
                // Its file was found in the tree when the index was rebuilt:
                // the listing gives what the file could not (folder, UID, flags).
                const FolderInfo& file = stored.at(step.match);
                FolderInfo record = recordFor(m, p);
                record.path = file.path;
                record.slot = file.slot;
                record.digest = file.digest;
                completed.append(std::move(record));
                describe(file.path, factsOf(m));
                ++result_.alreadyThere;
                ++done_;
                continue;
            }
            QString difference;
            if (step.match < 0 || inPlace(m, stored.at(step.match), &difference)) {
                if (step.match >= 0) describe(stored.at(step.match).path, factsOf(m));
                // The search index learns the folders a message is in (a copy
                // planned earlier in the run is not stored yet: its slot names it).
                if (search_filling::Feeder* feeder = searchFeeder())
                    feeder->metIn(step.match >= 0    ? stored.at(step.match).path
                                  : p.name.isEmpty() ? QString()
                                                     : relativePath(p.directory, p.name),
                                  folder, step.match < 0);
                ++result_.alreadyThere;
                ++done_;
                continue;
            }
            if (!running_) return;
            // Damaged in place: the server's copy takes its place.
            PlannedCopy repair{QString(), folder, m.uid, stored.at(step.match), difference, factsOf(m)};
            if (m.gmailMessageId && !m.gmailLabels.isEmpty()) repair.repair->gmailLabels = m.gmailLabels;
            repairs_.insert(repair.repair->path, repair);
            downloadOrder_.append(i);
            requests.append({m.uid, m.size});
            downloadsPlanned_.append(std::move(repair));
            continue;
        }
        if (step.storedButGone) ++result_.missingFiles;
        const PlannedCopy planned{p.messageId, folder, m.uid, std::nullopt, QString(), factsOf(m)};
        // A later listing of the same message (another label) finds it planned.
        if (!p.messageId.isEmpty()) planned_[p.messageId].append(recordFor(m, p));
        if (step.action == copy_plan::Action::RecordOnly) {
            StoreItem item;
            item.kind = StoreItem::Kind::RecordOnly;
            item.directory = p.directory;
            item.name = p.name;
            item.record = recordFor(m, p);
            ++repaired;
            push(std::move(item), planned);
            continue;
        }
        downloadOrder_.append(i);
        requests.append({m.uid, m.size});
        downloadsPlanned_.append(planned);
    }
    if (!running_) return;
    if (!completed.isEmpty()) {
        QString error;
        if (!lookup_->addRecords(completed, &error)) {
            fail(error);
            return;
        }
        if (search_filling::Feeder* feeder = searchFeeder()) feeder->push(completed);
        mkLog(
            QStringLiteral("%1 message(s) of %2 were found in the backup folder; their records are completed")
                .arg(completed.size())
                .arg(folder));
    }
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
    const PlannedCopy planned = downloadsPlanned_.value(position);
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
        if (planned.repair)
            notRepaired(planned, QStringLiteral("its message was deleted on the server"));
        else
            unplan(planned);
        return;
    }
    bytes_ += bytes.size();
    faultsInARow_ = 0;  // the link brought a message whole: a later fault is a new one
    if (planned.repair) {
        StoreItem item;
        item.kind = StoreItem::Kind::Replace;
        const QString& path = planned.repair->path;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        item.directory = slash < 0 ? QString() : path.left(slash);
        item.name = path.mid(slash + 1);
        item.bytes = bytes;
        item.record = *planned.repair;
        push(std::move(item), planned);
        return;
    }
    const Placement p = request_.destination->placeByContent(m, folder, bytes);
    StoreItem item;
    item.directory = p.directory;
    item.name = p.name;
    item.bytes = bytes;
    item.record = recordFor(m, p);
    push(std::move(item), planned);
}

void CopyJob::downloadsDone(const mail::ImapError& error) {
    if (!running_) return;
    downloading_ = false;
    contentOp_.reset();
    if (error) {
        keepAlert(error);
        const QString cause = QStringLiteral("Messages of %1 could not be downloaded: %2")
                                  .arg(folders_.at(folderIndex_), error.text);
        if (retryLater(error, cause)) return;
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
    if (!running_ && !settling_) return;
    for (const StoreOutcome& o : outcomes) {
        --pendingWrites_;
        // Its record is in the index now (or it failed and may be tried again).
        const PlannedCopy copy = pushed_.isEmpty() ? PlannedCopy() : pushed_.takeFirst();
        unplan(copy);
        if (o.kind == StoreOutcome::Kind::StateSaved) {
            stateSaved_ = true;
            continue;
        }
        if (o.kind == StoreOutcome::Kind::MetadataSaved) {
            metadataSaved_ = true;
            if (!o.error.isEmpty()) {
                ++result_.failed;
                ++folderFailures_;
                noteFailure(
                    QStringLiteral("The folder metadata of %1 could not be saved: %2").arg(o.path, o.error));
            }
            continue;
        }
        if (o.kind != StoreOutcome::Kind::Failed) describe(o.path, copy.facts);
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
            case StoreOutcome::Kind::Replaced:
                repaired(copy, o);
                break;
            case StoreOutcome::Kind::Failed:
                ++result_.failed;
                ++folderFailures_;
                if (copy.repair)
                    notRepaired(copy, o.error);
                else if (indexError.isEmpty())
                    noteFailure(QStringLiteral("Message %1 could not be stored: %2").arg(o.path, o.error));
                break;
            case StoreOutcome::Kind::StateSaved:
            case StoreOutcome::Kind::MetadataSaved:
                break;
        }
    }
    if (settling_) return;  // only counted: the job has ended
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
    if (!running_ || pausing_ || waitingForUids_ || downloading_ || pendingWrites_ > 0 ||
        !messages_.isEmpty())
        return;
    if (sliceIndex_ < slices_.size()) return;
    if (!metadataMaybeSaved()) return;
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
            push(std::move(item), PlannedCopy());
            return;
        }
    }
    if (stateSaving_ && !stateSaved_) return;
    if (tasks_[folderIndex_].work == Work::Whole && folderFailures_ == 0 && searchFeeder())
        searchFeeder()->listedWhole(request_.address, folders_.at(folderIndex_));
    session_->releaseFolder(folders_.at(folderIndex_));
    ++folderIndex_;
    nextFolder();
}

// The server's copy is in the damaged file's place, with its record.
void CopyJob::repaired(const PlannedCopy& copy, const StoreOutcome& outcome) {
    if (copy.repair) repairs_.remove(copy.repair->path);
    const QString root = request_.destination->root() + QLatin1Char('/');
    QString line = copy.difference + QStringLiteral("; downloaded again from the server");
    if (!outcome.keptAside.isEmpty())
        line += QStringLiteral(", the damaged copy kept as %1").arg(root + outcome.keptAside);
    if (outcome.digestChanged)
        line += QStringLiteral(
            " (the server's message differs from the digest recorded for it; the record "
            "now has the server's)");
    result_.repaired << line;
    mkLog(line);
}

// The folder's metadata goes to the writer after its files: true once it is
// written (or the destination keeps none), false while it is on its way.
bool CopyJob::metadataMaybeSaved() {
    if (!metadata_ || metadataSaved_) return true;
    if (metadataSaving_) return false;
    metadataSaving_ = true;
    StoreItem item;
    item.kind = StoreItem::Kind::FolderMetadata;
    item.directory = metadataDirectory_;
    item.metadata = *metadata_;
    push(std::move(item), PlannedCopy());
    return false;
}

// A job that stops within a folder still describes the files it stored there,
// so a restore without the index finds them as they were.
void CopyJob::saveMetadataNow() {
    if (!metadata_ || metadataSaved_ || metadata_->files.isEmpty()) return;
    const QString directory = request_.destination->root() + QLatin1Char('/') + metadataDirectory_;
    QString error;
    if (!QFileInfo(directory).isDir() || !folder_metadata::update(directory, *metadata_, &error)) {
        if (!error.isEmpty()) result_.failures << error;
        mkLog(QStringLiteral("The folder metadata of %1 could not be saved: %2").arg(directory, error));
    }
    metadata_.reset();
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

// A passing fault (the connection dropped or timed out, the server asks to
// try later): after a pause the folder in hand is listed again and goes on
// from where it was, since what is stored or in the writer's hands is in
// place. False when the fault is not a passing one or the tries are used up.
// The tries are counted afresh once a message arrives whole.
bool CopyJob::retryLater(const mail::ImapError& error, const QString& cause) {
    if (!error.transient() || faultsInARow_ >= request_.retryPauses.size()) return false;
    const std::chrono::milliseconds pause = request_.retryPauses.at(faultsInARow_++);
    ++result_.retries;
    result_.listed -= folderTotal_;  // listed again after the pause
    mkLog(QStringLiteral("%1 (try %2 of %3)")
              .arg(status_texts::tryingAgain(cause, pause))
              .arg(faultsInARow_)
              .arg(request_.retryPauses.size()));
    dropWorkInFlight();
    pausing_ = true;
    emit retrying(cause, pause);
    QTimer::singleShot(pause, this, [this] {
        pausing_ = false;
        if (!running_) return;
        if (fetchingFolders_)
            fetchServerFolders();
        else if (!decided_)
            fetchStatus();
        else
            nextFolder(true);
    });
    return true;
}

// The server's [ALERT] is for the user to read as it was said, once.
void CopyJob::keepAlert(const mail::ImapError& error) {
    if (!error.alert.isEmpty() && !result_.alerts.contains(error.alert)) result_.alerts << error.alert;
}

// Forgets every answer still on its way; what the writer has stays.
void CopyJob::dropWorkInFlight() {
    if (session_) session_->cancelAllOperations();
    uidListings_.clear();
    flagChanges_.clear();
    sliceListings_.clear();
    firstSlicesAhead_.clear();
    slices_.clear();
    sliceIndex_ = 0;
    waitingForUids_ = waitingForSlice_ = false;
    for (qsizetype i = nextDownload_; i < downloadsPlanned_.size(); ++i) {
        const PlannedCopy& planned = downloadsPlanned_.at(i);
        unplan(planned);
        // A repair not downloaded yet: the file is checked again when listed again.
        if (planned.repair && repairs_.remove(planned.repair->path) &&
            checkedSlots_.remove(planned.repair->path))
            --result_.checked;
    }
    downloadOrder_.clear();
    downloadsPlanned_.clear();
    nextDownload_ = 0;
    messages_.clear();
    contentOp_.reset();
    statusOp_.reset();
    foldersOp_.reset();
    downloading_ = false;
}

void CopyJob::fail(const QString& cause) { stop(Ending::Failed, cause); }

// The account's quota is used up: stop asking. Nothing is wrong with what
// was stored; the next run lists the unfinished folders again and downloads
// only what is not there yet.
void CopyJob::interrupt(const QString& cause) { stop(Ending::Interrupted, cause); }

void CopyJob::finish() { stop(Ending::Done); }

// Every way a job ends: nothing more is asked of the server, the writer
// finishes the group in hand (no half-written file), and but for a cancel
// the result is told once.
void CopyJob::stop(Ending how, const QString& cause) {
    if (!running_) return;
    switch (how) {
        case Ending::Failed:
            ++result_.failed;
            noteFailure(cause);
            break;
        case Ending::Interrupted:
            result_.interrupted = true;
            result_.interruption = cause;
            mkLog(cause);
            break;
        case Ending::Cancelled:
            result_.cancelled = true;
            break;
        case Ending::Done:
            break;
    }
    running_ = false;
    // Damaged files whose repair was not seen through.
    for (const PlannedCopy& copy : std::as_const(repairs_))
        result_.differences << QStringLiteral("%1; not repaired: the run ended first").arg(copy.difference);
    repairs_.clear();
    dropWorkInFlight();
    // Messages that arrived whole are kept, however the run ends; a cancel
    // stops at the group in hand.
    if (writer_ && how != Ending::Cancelled) writer_->finishQueued();
    writer_.reset();
    // Files gone from the tree that the run did not store again leave the search index.
    if (tree_) {
        QStringList gone;
        for (const QString& path : tree_->gone())
            if (!QFileInfo::exists(request_.destination->root() + QLatin1Char('/') + path)) gone << path;
        if (!gone.isEmpty() && searchFeeder()) searchFeeder()->forget(gone);
    }
    // What the writer stored before it stopped counts in the result: its
    // last outcomes are still on their way to this thread.
    settling_ = true;
    QCoreApplication::sendPostedEvents(&outcomes_, QEvent::MetaCall);
    settling_ = false;
    // The search index takes the rest of what this run told it while the
    // tree is stamped below.
    if (searchFeeder_) searchFeeder_->finishSoon();
    saveMetadataNow();
    if (how == Ending::Done) noteWhetherWorkWasFound();
    // The tree's stamps are kept only once every file of the run is written.
    const bool settled = settleTree();
    if (how == Ending::Done && !settled) ++result_.failed;
    // What this run stored is indexed before the run says it is done.
    searchFeeder_.reset();
    if (how != Ending::Cancelled) emit finished(result_);
}

// What the next run of the account goes by when it decides whether to sign in
// on every connection at once. Written only when it changes.
void CopyJob::noteWhetherWorkWasFound() {
    if (!request_.rememberFolderState || !lookup_ || !decided_) return;
    const bool found =
        std::any_of(tasks_.cbegin(), tasks_.cend(), [](const FolderTask& t) { return t.work != Work::Skip; });
    const QString& root = request_.destination->root();
    if (lookup_->lastRunFoundWork(request_.address, root) == found) return;
    QString error;
    if (!lookup_->setLastRunFoundWork(request_.address, root, found, &error)) mkLog(error);
}

// Once the writer has stopped, every file of the run is in place: the tree's
// stamps are taken then, never while a file may still be on its way.
bool CopyJob::settleTree() {
    if (!tree_ || !lookup_) return true;
    QString error;
    const bool complete = result_.complete();
    const bool settled = tree_->end(*lookup_, complete, &error);
    tree_.reset();
    if (!settled) {
        result_.failures << error;
        mkLog(error);
    }
    return settled;
}

}  // namespace mk
