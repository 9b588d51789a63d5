#include "engine/RestoreController.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/BackupTree.h"
#include "engine/SnapshotTree.h"
#include "mail/ImapCommands.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Presenter.h"

namespace mk {

namespace texts = restore_texts;
using Kind = RestoreOutcome::Kind;

namespace {

const QString kEmailid = QStringLiteral("Emailid");
const QString kFilePath = QStringLiteral("FilePath");
const QString kSnapshotPath = QStringLiteral("SnapshotPath");

// Files planned per turn of the event loop, so a large snapshot never holds up the window.
constexpr int kPlannedPerTurn = 500;
// Enough of a file to read its header.
constexpr qint64 kHeaderBytes = 256 * 1024;

void logLine(const QString& text) {
    mkLog(text);
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

// The content-derived name a message without a Message-ID is filed under.
bool isDerivedId(const QString& id) { return id.startsWith(QLatin1String("no-message-id-")); }

QVariantMap recordOf(const InterruptedRestore& restore) {
    return {{kEmailid, restore.address},
            {kFilePath, restore.backupFolder},
            {kSnapshotPath, restore.snapshotFolder}};
}

bool endsTheRun(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Authentication ||
           error.code == mail::ImapErrorCode::Certificate;
}
bool interruptsTheRun(const mail::ImapError& error) {
    return error.transient() || mail::isAccountLimit(error);
}
QString interruptionCause(const mail::ImapError& error) {
    switch (mail::classifyAppendError(error)) {
        case mail::AppendRefusal::OverQuota:
            return QStringLiteral("The account is over its storage quota; free some space, then resume. %1")
                .arg(error.text);
        case mail::AppendRefusal::Throttled:
            return QStringLiteral("The server limits uploads for now; resume later. %1").arg(error.text);
        default:
            return QStringLiteral("%1 Resume continues where the restore stopped.").arg(error.text);
    }
}

}  // namespace

QString RestoreCounts::summary() const {
    return QStringLiteral("%1 uploaded, %2 already there, %3 failed")
        .arg(uploaded)
        .arg(alreadyThere)
        .arg(failed);
}

namespace {
RestoreController* firstInstance = nullptr;
}  // namespace

RestoreController* RestoreController::processInstance() { return firstInstance; }

RestoreController::RestoreController(Presenter& presenter, Notifier& notifier, QObject* parent)
    : QObject(parent), presenter_(presenter), notifier_(notifier) {
    if (!firstInstance) firstInstance = this;
    EventBus::defaultCenter().observe(events::RestoreBeforeQuit, this,
                                      [this](const QVariant&) { interrupt(); });
}

RestoreController::~RestoreController() {
    if (firstInstance == this) firstInstance = nullptr;
    session_.reset();
}

std::optional<InterruptedRestore> RestoreController::interruptedRestore() {
    SettingsStore& settings = SettingsStore::standard();
    if (!settings.boolForKey(keys::Interrupted)) return std::nullopt;
    const QVariantMap stored = settings.dictionaryForKey(keys::InterruptedRestore);
    InterruptedRestore restore{stored.value(kEmailid).toString(), stored.value(kFilePath).toString(),
                               stored.value(kSnapshotPath).toString()};
    if (restore.address.isEmpty() || restore.backupFolder.isEmpty()) return std::nullopt;
    return restore;
}

void RestoreController::settleCutOffRestore() {
    SettingsStore& settings = SettingsStore::standard();
    if (isRunning() || !settings.boolForKey(keys::RestoreRunning)) return;
    // Held elsewhere: that process's restore is running. Held here only while settling.
    const RunLock free = RunLock::tryAcquireRestore();
    if (!free) return;
    const QVariantMap running = settings.dictionaryForKey(keys::RunningRestore);
    if (!running.value(kEmailid).toString().isEmpty() && !running.value(kFilePath).toString().isEmpty()) {
        notify(texts::Interrupted);
        settings.setObject(keys::InterruptedRestore, running);
        // How far it got died with it; a resume finds that out again from the server.
        settings.setInteger(keys::RestoringMessageCount, 0);
        settings.setBool(keys::Interrupted, true);
        logLine(QStringLiteral("The restore of %1 was cut off when Morrowkeep last ended; it is recorded as "
                               "interrupted and can be resumed")
                    .arg(running.value(kEmailid).toString()));
    } else {
        logLine(
            QStringLiteral("A restore was cut off when Morrowkeep last ended; which one is not recorded, "
                           "so start it again to finish it"));
    }
    settings.removeObjectForKey(keys::RunningRestore);
    settings.setBool(keys::RestoreRunning, false);
}

bool RestoreController::start(const QString& address, const QString& password) {
    if (isRunning()) {
        logLine(
            QStringLiteral("A restore of %1 is running; another one cannot start now").arg(target_.address));
        return false;
    }
    resumed_ = false;
    target_ = {address, {}, {}};
    const backup_locations::RunFolder folder = backup_locations::chooseForRun();
    if (!folder.opened()) return refuse(folder.reason(), true);
    target_.backupFolder = folder.path;
    target_.snapshotFolder =
        folder.path + QLatin1Char('/') + SnapshotTree(folder.path, address).folderDirectory(QString());
    return begin(target_, password, false);
}

bool RestoreController::resume(const std::optional<QString>& password) {
    if (isRunning()) {
        logLine(
            QStringLiteral("A restore of %1 is running; another one cannot start now").arg(target_.address));
        return false;
    }
    resumed_ = true;
    const std::optional<InterruptedRestore> pending = interruptedRestore();
    if (!pending) {
        target_ = {};
        return refuse(QStringLiteral("there is no interrupted restore to resume"), false);
    }
    target_ = *pending;
    std::optional<QString> secret = password;
    if (!secret || secret->isEmpty()) {
        const CredentialStore::Lookup lookup = CredentialStore::password(pending->address);
        if (!lookup.status) logLine(lookup.status.error);
        secret = lookup.password;
    }
    if (!secret || secret->isEmpty())
        return refuse(QStringLiteral("no password is stored for %1; type it and start the restore again")
                          .arg(pending->address),
                      false);
    return begin(*pending, *secret, true);
}

// A restore that cannot begin: told like any failed end, but nothing ran.
bool RestoreController::refuse(const QString& cause, bool alert) {
    if (alert) {
        Alert a;
        a.messageText = QStringLiteral("Alert");
        a.informativeText = texts::NoBackup;
        presenter_.runModal(a);
    }
    counts_ = {};
    RestoreOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.cause = cause;
    outcome.resumed = resumed_;
    logLine(QStringLiteral("Restore of %1 did not start: %2").arg(target_.address, cause));
    setStatus(QStringLiteral("Restore failed: %1").arg(cause));
    emit finished(outcome);
    return false;
}

bool RestoreController::begin(const InterruptedRestore& target, const QString& password, bool resumed) {
    target_ = target;
    resumed_ = resumed;
    if (!QFileInfo(target.snapshotFolder).isDir())
        return refuse(
            QStringLiteral("there is no snapshot of %1 in %2").arg(target.address, target.backupFolder),
            true);
    RunLock lock = RunLock::tryAcquireRestore();
    if (!lock) return refuse(lock.reason(), false);
    QString indexError;
    index_ = MessageIndex::open(
        indexPath_.isEmpty() ? CoreDataModel::sharedIntance().storePath() : indexPath_, &indexError);
    if (!index_) return refuse(indexError, false);
    lock_ = std::move(lock);

    ++runId_;
    state_ = State::Planning;
    counts_ = {};
    firstFailure_.clear();
    uploadStarted_ = uploadDone_ = false;
    folders_.clear();
    folderPositions_.clear();
    unrecorded_.clear();
    directoryFolders_.clear();
    directoryMetadata_.clear();
    tree_ = std::make_unique<SnapshotTree>(target.backupFolder, target.address);

    session_ = std::make_unique<mail::ImapAsyncSession>();
    session_->setHostname(app_settings::imapHost());
    session_->setPort(993);
    session_->setUsername(target.address);
    session_->setPassword(password);

    logLine(QStringLiteral("%1 of %2 from %3 started")
                .arg(resumed ? QStringLiteral("Resumed restore") : QStringLiteral("Restore"), target.address,
                     target.snapshotFolder));
    if (resumed) notify(texts::Resume);
    emit runningChanged(true);
    walk_ = std::make_unique<QDirIterator>(target.snapshotFolder, QDir::Files, QDirIterator::Subdirectories);
    planSome();
    return true;
}

void RestoreController::planSome() {
    if (state_ != State::Planning) return;
    for (int i = 0; i < kPlannedPerTurn && walk_->hasNext(); ++i) {
        walk_->next();
        const QFileInfo file = walk_->fileInfo();
        // A link could lead out of the snapshot: only the tree's own files are sent.
        if (file.isSymLink() || !file.fileName().endsWith(QLatin1String(".eml"))) continue;
        planFile(file.filePath(), file.size());
    }
    if (walk_->hasNext()) {
        QTimer::singleShot(0, this, [this, run = runId_] {
            if (run == runId_) planSome();
        });
        return;
    }
    walk_.reset();
    planningDone();
}

// The file's place and flags from its own record; a snapshot taken before
// files were tracked has records by Message-ID and folder only.
void RestoreController::planFile(const QString& absolutePath, qint64 size) {
    const QString path = absolutePath.mid(target_.backupFolder.size() + 1);
    const QString directory = path.left(path.lastIndexOf(QLatin1Char('/')));
    ++counts_.total;
    auto take = [&](const FolderInfo& record) {
        directoryFolders_.insert(directory, record.folderName);
        addToFolder(record.folderName, {path, record.messageId, int(record.messageFlag), record.internalDate,
                                        size, record.keywords});
    };
    if (const std::optional<FolderInfo> record = index_->recordOfFile(target_.address, path);
        record && !record->folderName.isEmpty()) {
        take(*record);
        return;
    }
    const QString name = path.mid(directory.size() + 1).chopped(4);
    for (const FolderInfo& record : index_->untrackedRecords(target_.address, name)) {
        if (!record.folderName.isEmpty() && tree_->folderDirectory(record.folderName) == directory) {
            take(record);
            return;
        }
    }
    unrecorded_.append({path, directory, size});
}

// "SnapShot/<address>/[Gmail]/Sent Mail" names "[Gmail]/Sent Mail". A name
// made safe for the file system (or shortened) is taken back from the records
// of the other files in the same directory when there are any, else from the
// directory's metadata file.
QString RestoreController::folderNamedBy(const QString& directory) {
    if (const auto it = directoryFolders_.constFind(directory); it != directoryFolders_.constEnd())
        return *it;
    if (const FolderMetadata* metadata = metadataOf(directory)) return metadata->folder;
    const QString account = tree_->folderDirectory(QString());
    if (!directory.startsWith(account + QLatin1Char('/'))) return {};
    return directory.mid(account.size() + 1);
}

// The directory's metadata file, when it is whole and describes this very
// directory: its folder name is only ever a server folder's name, and only
// one whose snapshot directory is this one is believed.
const FolderMetadata* RestoreController::metadataOf(const QString& directory) {
    auto it = directoryMetadata_.find(directory);
    if (it == directoryMetadata_.end()) {
        QString why;
        std::optional<FolderMetadata> metadata =
            folder_metadata::read(target_.backupFolder + QLatin1Char('/') + directory, &why);
        if (metadata && SnapshotTree(target_.backupFolder, target_.address, metadata->delimiter)
                                .folderDirectory(metadata->folder) != directory) {
            why = QStringLiteral("%1/%2/%3 names a folder whose snapshot lies elsewhere")
                      .arg(target_.backupFolder, directory, folder_metadata::kFileName);
            metadata.reset();
        }
        if (!why.isEmpty())
            logLine(metadata ? why
                             : QStringLiteral("%1; the folder is restored without it, as its place names it")
                                   .arg(why));
        it = directoryMetadata_.insert(directory, std::move(metadata));
    }
    return *it ? &**it : nullptr;
}

void RestoreController::addToFolder(const QString& folder, Entry entry) {
    auto it = folderPositions_.constFind(folder);
    if (it == folderPositions_.constEnd()) {
        it = folderPositions_.insert(folder, folders_.size());
        folders_.append({folder, {}});
    }
    folders_[*it].entries.append(std::move(entry));
}

void RestoreController::planningDone() {
    if (!unrecorded_.isEmpty())
        logLine(
            QStringLiteral("%1 file(s) of the snapshot of %2 have no index record; each goes to the folder "
                           "with the flags, keywords and date its folder's metadata file keeps, or without "
                           "one to the folder its place in the snapshot names, without flags")
                .arg(unrecorded_.size())
                .arg(target_.address));
    for (const Unrecorded& file : std::as_const(unrecorded_)) {
        const QString folder = folderNamedBy(file.directory);
        Entry entry{file.path, {}, 0, {}, file.size};
        if (const FolderMetadata* metadata = metadataOf(file.directory)) {
            const auto facts = metadata->files.constFind(file.path.mid(file.directory.size() + 1));
            if (facts != metadata->files.constEnd()) {
                entry.flags = facts->flags;
                entry.keywords = facts->keywords;
                entry.internalDate = facts->internalDate;
            }
        }
        if (folder.isEmpty()) {
            messageFailed(entry, QStringLiteral("it lies in no folder of the snapshot"));
            continue;
        }
        QFile f(target_.backupFolder + QLatin1Char('/') + file.path);
        if (f.open(QIODevice::ReadOnly))
            entry.messageId = mail::messageHeaderOf(f.read(kHeaderBytes)).messageID;
        addToFolder(folder, entry);
    }
    unrecorded_.clear();
    if (counts_.total == 0) {
        end(Kind::Failed, QStringLiteral("the snapshot of %1 holds no message").arg(target_.address));
        return;
    }
    state_ = State::Restoring;
    folderIndex_ = 0;
    reportProgress();
    nextFolder();
}

void RestoreController::nextFolder() {
    if (state_ != State::Restoring) return;
    if (folderIndex_ >= folders_.size()) {
        end(counts_.failed ? Kind::Failed : Kind::Completed, firstFailure_);
        return;
    }
    presentIds_.clear();
    presentWithoutId_.clear();
    nextEntry_ = 0;
    listing_ = session_->fetchMessagesByUIDOperation(folders_.at(folderIndex_).folder);
    listing_->start(this,
                    [this, run = runId_](const mail::ImapError& error, const mail::MessageListing& listing) {
                        if (run == runId_) listed(error, listing);
                    });
}

void RestoreController::listed(const mail::ImapError& error, const mail::MessageListing& listing) {
    listing_.reset();
    FolderWork& work = folders_[folderIndex_];
    if (error) {
        const bool gone =
            error.code == mail::ImapErrorCode::NonExistentFolder &&
            (error.responseCode.compare(QLatin1String("NONEXISTENT"), Qt::CaseInsensitive) == 0 ||
             error.serverResponse.contains(QLatin1String("exist"), Qt::CaseInsensitive) ||
             error.serverResponse.contains(QLatin1String("unknown"), Qt::CaseInsensitive));
        if (gone) {
            logLine(
                QStringLiteral("Folder %1 is no longer on the server; it is made again").arg(work.folder));
        } else if (endsTheRun(error)) {
            end(Kind::Failed, error.text);
            return;
        } else if (interruptsTheRun(error)) {
            end(Kind::Interrupted, interruptionCause(error));
            return;
        } else {
            // Without the folder's list a message could be put in twice: none is uploaded.
            const QString cause =
                QStringLiteral("folder %1 could not be listed: %2").arg(work.folder, error.text);
            for (const Entry& entry : std::as_const(work.entries)) messageFailed(entry, cause);
            work.entries.clear();
            ++folderIndex_;
            reportProgress();
            nextFolder();
            return;
        }
    }
    for (const mail::ImapMessage& m : listing.messages) {
        if (!m.messageID.isEmpty())
            presentIds_.insert(m.messageID);
        else
            presentWithoutId_[qint64(m.size)].append(
                m.internalDate.isValid() ? m.internalDate.toSecsSinceEpoch() : -1);
    }
    pump();
}

// A message is there when its folder holds its Message-ID; one without a
// Message-ID, when the folder holds one without a Message-ID of the same
// size that arrived at the same time.
bool RestoreController::alreadyThere(const Entry& entry) const {
    if (!entry.messageId.isEmpty() && !isDerivedId(entry.messageId))
        return presentIds_.contains(entry.messageId);
    const auto it = presentWithoutId_.constFind(entry.size);
    if (it == presentWithoutId_.constEnd()) return false;
    return !entry.internalDate.isValid() || it->contains(entry.internalDate.toSecsSinceEpoch());
}

void RestoreController::pump() {
    if (state_ != State::Restoring) return;
    FolderWork& work = folders_[folderIndex_];
    bool changed = false;
    while (inFlight_ < maxInFlight_ && nextEntry_ < work.entries.size()) {
        const Entry entry = work.entries.at(nextEntry_++);
        changed = true;
        if (alreadyThere(entry)) {
            ++counts_.alreadyThere;
            continue;
        }
        startUpload(entry);
        if (state_ != State::Restoring) return;
    }
    if (changed) reportProgress();
    if (inFlight_ == 0 && nextEntry_ >= work.entries.size()) {
        work.entries = {};
        ++folderIndex_;
        nextFolder();
    }
}

void RestoreController::startUpload(const Entry& entry) {
    const QString& folder = folders_.at(folderIndex_).folder;
    QFile file(target_.backupFolder + QLatin1Char('/') + entry.path);
    if (!file.open(QIODevice::ReadOnly)) {
        messageFailed(entry, QStringLiteral("it cannot be read: %1").arg(file.errorString()));
        return;
    }
    mail::AppendRequest request;
    request.folder = folder;
    request.message = file.readAll();
    if (file.error() != QFileDevice::NoError || request.message.size() != file.size()) {
        messageFailed(entry, QStringLiteral("it cannot be read: %1").arg(file.errorString()));
        return;
    }
    request.flags = entry.flags;
    request.keywords = entry.keywords;
    request.internalDate =
        entry.internalDate.isValid() ? entry.internalDate : mail::messageHeaderOf(request.message).date;
    request.createMissingFolder = true;
    if (!uploadStarted_) {
        uploadStarted_ = true;
        if (!resumed_) notify(texts::Started);
    }
    ++inFlight_;
    session_->appendOperation(request)->start(
        this, [this, run = runId_, entry](const mail::ImapError& error, const mail::AppendResult& result) {
            if (run == runId_) uploaded(entry, error, result);
        });
}

void RestoreController::uploaded(const Entry& entry, const mail::ImapError& error,
                                 const mail::AppendResult& result) {
    --inFlight_;
    const QString& folder = folders_.at(folderIndex_).folder;
    if (error) {
        if (endsTheRun(error)) {
            end(Kind::Failed, error.text);
            return;
        }
        if (interruptsTheRun(error)) {
            end(Kind::Interrupted, interruptionCause(error));
            return;
        }
        messageFailed(entry, error.text);
    } else {
        ++counts_.uploaded;
        if (result.createdFolder)
            logLine(QStringLiteral("Folder %1 was made again on the server").arg(folder));
        if (!uploadDone_) {
            uploadDone_ = true;
            markRunning(true);
            setStatus(texts::Starting);
        }
    }
    reportProgress();
    pump();
}

void RestoreController::messageFailed(const Entry& entry, const QString& cause) {
    ++counts_.failed;
    const QString line = QStringLiteral("%1 was not restored: %2").arg(entry.path, cause);
    if (firstFailure_.isEmpty()) firstFailure_ = line;
    logLine(QStringLiteral("Restore of %1: %2").arg(target_.address, line));
}

void RestoreController::interrupt() {
    if (!isRunning()) return;
    // Before the first upload completed nothing is recorded: starting again does the same.
    if (uploadDone_) {
        end(Kind::Interrupted, QStringLiteral("Morrowkeep quit before the restore ended."));
        return;
    }
    ++runId_;
    state_ = State::Idle;
    session_.reset();
    walk_.reset();
    index_.reset();
    lock_.reset();
    logLine(QStringLiteral("Restore of %1 stopped before its first upload").arg(target_.address));
    RestoreOutcome outcome;
    outcome.kind = Kind::Interrupted;
    outcome.counts = counts_;
    outcome.cause = QStringLiteral("The restore was stopped before its first upload.");
    outcome.resumed = resumed_;
    emit runningChanged(false);
    emit finished(outcome);
}

void RestoreController::end(Kind kind, const QString& cause) {
    ++runId_;  // completions still queued are dropped
    state_ = State::Idle;
    session_.reset();
    walk_.reset();
    index_.reset();
    listing_.reset();
    inFlight_ = 0;
    folders_.clear();
    folderPositions_.clear();
    presentIds_.clear();
    presentWithoutId_.clear();
    markRunning(false);
    lock_.reset();

    RestoreOutcome outcome;
    outcome.kind = kind;
    outcome.counts = counts_;
    outcome.cause = cause;
    outcome.resumed = resumed_;
    switch (kind) {
        case Kind::Completed:
            clearInterruptedIfOurs();
            setStatus(texts::Finished);
            notify(texts::Completed);
            break;
        case Kind::Failed:
            // Every message was dealt with: a resume would change nothing.
            if (counts_.total > 0 && counts_.done() == counts_.total) clearInterruptedIfOurs();
            setStatus(QStringLiteral("Restore failed: %1.\n%2").arg(counts_.summary(), cause));
            notify(QStringLiteral("Restore failed: %1").arg(counts_.summary()));
            break;
        case Kind::Interrupted:
            recordInterrupted();
            setStatus(texts::InterruptedStatus + QLatin1Char('\n') + cause);
            notify(texts::Interrupted);
            break;
    }
    const char* how = kind == Kind::Completed ? "completed"
                      : kind == Kind::Failed  ? "failed"
                                              : "was interrupted";
    logLine(QStringLiteral("Restore of %1 %2: %3 of %4 messages: %5%6")
                .arg(target_.address, QLatin1String(how))
                .arg(counts_.done())
                .arg(counts_.total)
                .arg(counts_.summary(), cause.isEmpty() ? QString() : QStringLiteral(". ") + cause));
    emit runningChanged(false);
    emit finished(outcome);
}

void RestoreController::recordInterrupted() {
    SettingsStore& settings = SettingsStore::standard();
    settings.setObject(keys::InterruptedRestore, recordOf(target_));
    settings.setInteger(keys::RestoringMessageCount, counts_.done());
    settings.setBool(keys::Interrupted, true);
}

// The record is set before the flag and removed after it: a process cut off
// between the two writes never leaves the flag without its restore.
void RestoreController::markRunning(bool running) {
    SettingsStore& settings = SettingsStore::standard();
    if (!running) {
        settings.setBool(keys::RestoreRunning, false);
        settings.removeObjectForKey(keys::RunningRestore);
        return;
    }
    settings.setObject(keys::RunningRestore, recordOf(target_));
    settings.setBool(keys::RestoreRunning, true);
}

// Only the restore that was interrupted ends the record: another account's
// restore leaves it for its resume.
void RestoreController::clearInterruptedIfOurs() {
    SettingsStore& settings = SettingsStore::standard();
    if (!settings.boolForKey(keys::Interrupted)) return;
    const std::optional<InterruptedRestore> pending = interruptedRestore();
    if (pending && (pending->address != target_.address || pending->backupFolder != target_.backupFolder))
        return;
    settings.setBool(keys::Interrupted, false);
    settings.setInteger(keys::RestoringMessageCount, 0);
    settings.removeObjectForKey(keys::InterruptedRestore);
}

void RestoreController::setStatus(const QString& text) { emit statusTextChanged(text); }

void RestoreController::notify(const QString& text) {
    if (SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1)
        notifier_.deliver(app_settings::bundleName(), text);
}

void RestoreController::reportProgress() {
    emit progress(counts_, folderIndex_ < folders_.size() ? folders_.at(folderIndex_).folder : QString());
}

}  // namespace mk
