/*
 * Puts the .eml files of one account's snapshot back into IMAP folders, and records a stopped run
 * so that it can be resumed. begin() takes the lock, the index and a session, planSome() sorts the
 * files into folders over several event loop turns, and nextFolder(), listed(), pump() and
 * uploaded() then deal with one folder at a time. A run leaves through end(), or through
 * stopBeforeFirstUpload() while no upload has completed. Both raise runId_, which the callbacks
 * compare with the value they captured, so late ones do nothing. Settings hold two records, one of
 * the running restore and one of the interrupted restore.
 */
#include "engine/RestoreController.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "core/ShownTime.h"
#include "engine/BackupTree.h"
#include "engine/ContentDigest.h"
#include "engine/RunFeedback.h"
#include "engine/SnapshotTree.h"
#include "mail/ImapCommands.h"
#include "mail/OAuthTokens.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Presenter.h"

namespace mk {

namespace texts = restore_texts;
using Kind = RestoreOutcome::Kind;

namespace {

// The keys of a stored restore record, written by recordOf and read back by interruptedRestore and
// settleCutOffRestore. Records outlive the process, so after a key is renamed an older record no
// longer reads: without its address or backup folder it counts as none.
const QString kEmailid = QStringLiteral("Emailid");

// Failed leaves the switch by a break, so the function returns a phase even for a value outside
// the enumeration.
RunPhase endPhase(RestoreOutcome::Kind kind) {
    switch (kind) {
        case RestoreOutcome::Kind::Completed:
            return RunPhase::Finished;
        case RestoreOutcome::Kind::Interrupted:
            return RunPhase::Interrupted;
        case RestoreOutcome::Kind::Cancelled:
            return RunPhase::Cancelled;
        case RestoreOutcome::Kind::Failed:
            break;
    }
    return RunPhase::Failed;
}
const QString kFilePath = QStringLiteral("FilePath");
const QString kSnapshotPath = QStringLiteral("SnapshotPath");
const QString kSnapshotDate = QStringLiteral("SnapshotDate");
const QString kStoppedAt = QStringLiteral("StoppedAt");
const QString kMessageDone = QStringLiteral("MessageDone");
const QString kMessageTotal = QStringLiteral("MessageTotal");
// How often a running restore's record takes its count, for a process cut off meanwhile.
constexpr qint64 kRunningCountMs = 5000;

// Files planned per turn of the event loop, so a large snapshot never holds up the window.
constexpr int kPlannedPerTurn = 500;
// Enough of a file to read its header.
constexpr qint64 kHeaderBytes = 256 * 1024;

// The event is posted after the line is written, so a listener that reads the log in response
// finds the line there.
void logLine(const QString& text) {
    mkLog(text);
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

// The content-derived name a message without a Message-ID is filed under.
bool isDerivedId(const QString& id) { return id.startsWith(QLatin1String("no-message-id-")); }
// Decides how a file is matched with the server: by Message-ID when true, by size and arrival time
// when false. A derived name counts as no id, because it stands in no header that the server could
// list.
bool hasOwnId(const QString& id) { return !id.isEmpty() && !isDerivedId(id); }

// The damaged files named in a status text; the log has them all.
constexpr int kDamagedNamed = 20;

// A message, as far as its bytes tell without its record: a non-empty block
// of header fields ("Name: value", or a continuation line starting with a
// space or tab), then an empty line. Random or cut-off bytes fail this.
bool looksLikeMessage(const QByteArray& bytes) {
    // Traced on "From: a\r\n\r\n": the first line has its colon at 4 and makes one field, the
    // second is empty once its \r is cut, so the result is true. A file that begins with an empty
    // line gives false, since no field came before it.
    qsizetype at = 0;
    int fields = 0;
    while (at < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) return false;  // the header block never ends
        QByteArrayView line(bytes.constData() + at, end - at);
        if (line.endsWith('\r')) line.chop(1);
        at = end + 1;
        if (line.isEmpty()) return fields > 0;
        if (line.front() == ' ' || line.front() == '\t') {
            // A continuation line needs a field to continue, so a file that starts with a space or
            // tab is turned away.
            if (fields == 0) return false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Covers a line without a colon (-1) and one whose name is empty (0).
        if (colon <= 0) return false;
        // Field names are limited to printable ASCII without the space, 33 to 126. A line such as
        // "From x Mon 10:00" fails here because spaces stand before its colon. Bytes above 127
        // fail whether char is signed (below 33) or unsigned (above 126).
        for (const char c : line.first(colon))
            if (c < 33 || c > 126) return false;
        ++fields;
    }
    // Reached when the bytes end right after a complete header line, as in "From: a\n", and for an
    // empty file.
    return false;
}

// Dates that are not valid and counts below zero are left out, not stored as such. Read back, a
// missing date is invalid again and a missing count is -1 through countIn, so "unknown" survives
// the round trip.
QVariantMap recordOf(const InterruptedRestore& restore) {
    QVariantMap record{{kEmailid, restore.address},
                       {kFilePath, restore.backupFolder},
                       {kSnapshotPath, restore.snapshotFolder}};
    if (restore.snapshotDate.isValid()) record.insert(kSnapshotDate, restore.snapshotDate);
    if (restore.stoppedAt.isValid()) record.insert(kStoppedAt, restore.stoppedAt);
    if (restore.done >= 0) record.insert(kMessageDone, restore.done);
    if (restore.total >= 0) record.insert(kMessageTotal, restore.total);
    return record;
}

// Returns -1 for a count that is missing, not a number or negative. Zero is a real count and stays
// zero.
qint64 countIn(const QVariantMap& record, const QString& key) {
    bool ok = false;
    const qint64 n = record.value(key).toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

QString shownDateTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           shownTime(local.time());
}

// Errors that the following requests would meet as well, so the run ends as failed and is not
// recorded for a resume. Callers test this before interruptsTheRun.
bool endsTheRun(const mail::ImapError& error) {
    return error.code == mail::ImapErrorCode::Authentication ||
           error.code == mail::ImapErrorCode::Certificate;
}
// Errors that leave the rest of the work worth trying later: the run ends as interrupted and is
// recorded, and its remaining messages are not counted as failed.
bool interruptsTheRun(const mail::ImapError& error) {
    return error.transient() || mail::isAccountLimit(error);
}
// Used for listing errors as well as upload errors. What is neither a full quota nor throttling
// gets the general text about resuming.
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

// Damaged files are part of the failed count, since fileDamaged raises both. In "5 uploaded, 2
// already there, 3 failed (1 damaged)" the damaged one is among the three.
QString RestoreCounts::summary() const {
    const QString text = QStringLiteral("%1 uploaded, %2 already there, %3 failed")
                             .arg(uploaded)
                             .arg(alreadyThere)
                             .arg(failed);
    return damaged ? text + QStringLiteral(" (%1 damaged)").arg(damaged) : text;
}

QString RestoreCounts::progress() const {
    return QStringLiteral("%1 of %2 messages (%3)").arg(done()).arg(total).arg(summary());
}

// A record copied from the running one of a freshly started restore has no stop time, and reads as
// "cut off". The count is shown when both numbers are known and the total is above zero.
QString InterruptedRestore::description() const {
    const QString dash = QStringLiteral(" \u2014 ");
    QString text = address;
    if (snapshotDate.isValid()) text += dash + QStringLiteral("snapshot ") + shownDateTime(snapshotDate);
    text += dash + (stoppedAt.isValid() ? QStringLiteral("stopped ") + shownDateTime(stoppedAt)
                                        : QStringLiteral("cut off"));
    if (done >= 0 && total > 0) text += QStringLiteral(", %1 of %2").arg(done).arg(total);
    return text;
}

namespace {
// Not owned. The destructor of the instance it points to clears it, so it does not dangle.
RestoreController* firstInstance = nullptr;
}  // namespace

// Null before a controller exists and after the first one is gone, even if a later one is still
// alive. The next controller constructed after that takes the place.
RestoreController* RestoreController::processInstance() { return firstInstance; }

RestoreController::RestoreController(Presenter& presenter, Notifier& notifier, QObject* parent)
    : QObject(parent), presenter_(presenter), notifier_(notifier) {
    if (!firstInstance) firstInstance = this;
    // Quitting goes through interrupt(), so the record for a resume is written while the process
    // still runs.
    EventBus::defaultCenter().observe(events::RestoreBeforeQuit, this,
                                      [this](const QVariant&) { interrupt(); });
}

RestoreController::~RestoreController() {
    if (firstInstance == this) firstInstance = nullptr;
    // Dropped here so that the session goes while the other members of the controller still exist.
    session_.reset();
}

// The flag decides whether there is a record at all; a dictionary left without it is ignored.
// Address and backup folder are required. A missing snapshot folder is let through here and
// refused later by begin(), which checks that the folder exists.
std::optional<InterruptedRestore> RestoreController::interruptedRestore() {
    SettingsStore& settings = SettingsStore::standard();
    if (!settings.boolForKey(keys::Interrupted)) return std::nullopt;
    const QVariantMap stored = settings.dictionaryForKey(keys::InterruptedRestore);
    InterruptedRestore restore{stored.value(kEmailid).toString(), stored.value(kFilePath).toString(),
                               stored.value(kSnapshotPath).toString()};
    if (restore.address.isEmpty() || restore.backupFolder.isEmpty()) return std::nullopt;
    restore.snapshotDate = stored.value(kSnapshotDate).toDateTime();
    restore.stoppedAt = stored.value(kStoppedAt).toDateTime();
    restore.total = countIn(stored, kMessageTotal);
    restore.done = countIn(stored, kMessageDone);
    return restore;
}

// Turns the record a vanished process left behind into an interrupted restore. The running flag
// alone proves nothing, because another process may be restoring right now; the flag together with
// a free lock means that its owner is gone.
void RestoreController::settleCutOffRestore() {
    SettingsStore& settings = SettingsStore::standard();
    if (isRunning() || !settings.boolForKey(keys::RestoreRunning)) return;
    // Held elsewhere: that process's restore is running. Held here only while settling.
    const RunLock free = RunLock::tryAcquireRestore();
    if (!free) return;
    const QVariantMap running = settings.dictionaryForKey(keys::RunningRestore);
    if (!running.value(kEmailid).toString().isEmpty() && !running.value(kFilePath).toString().isEmpty()) {
        notify(texts::Interrupted);
        // Stored before the running record is removed below, so a process that ends between the
        // two steps leaves the restore in at least one of them.
        settings.setDictionary(keys::InterruptedRestore, running);
        // How far it got is known to the last count its record took; a resume
        // finds out again from the server and the upload records.
        settings.setInteger(keys::RestoringMessageCount, std::max<qint64>(0, countIn(running, kMessageDone)));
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

// False means that no run began. A refused start still emits finished through refuse(), while a
// start during another run is merely logged, so that the running restore's status stays
// undisturbed.
bool RestoreController::start(const QString& address, const QString& password) {
    if (isRunning()) {
        logLine(
            QStringLiteral("A restore of %1 is running; another one cannot start now").arg(target_.address));
        return false;
    }
    resumed_ = false;
    // Set before the checks, because refuse() logs and publishes the address from target_. The two
    // -1 are the done and total counts, not yet known.
    target_ = {address, {}, {}, {}, {}, -1, -1};
    const backup_locations::RunFolder folder = backup_locations::chooseForRun();
    if (!folder.opened()) return refuse(folder.reason(), true);
    target_.backupFolder = folder.path;
    // folderDirectory with an empty folder name gives the account's own directory, relative to the
    // backup folder. The walk starts there, so other accounts' snapshots stay out of it.
    target_.snapshotFolder =
        folder.path + QLatin1Char('/') + SnapshotTree(folder.path, address).folderDirectory(QString());
    return begin(target_, password, false);
}

// An absent or empty password is looked up in the credential store. As in start(), a call during
// another run returns false without emitting finished.
bool RestoreController::resume(const std::optional<QString>& password) {
    if (isRunning()) {
        logLine(
            QStringLiteral("A restore of %1 is running; another one cannot start now").arg(target_.address));
        return false;
    }
    resumed_ = true;
    const std::optional<InterruptedRestore> pending = interruptedRestore();
    if (!pending) {
        // Emptied so that the refusal does not carry the account of an earlier run.
        target_ = {};
        return refuse(QStringLiteral("there is no interrupted restore to resume"), false);
    }
    target_ = *pending;
    std::optional<QString> secret = password;
    if (!secret || secret->isEmpty()) {
        const CredentialStore::Lookup lookup = CredentialStore::password(pending->address);
        // The store's own error goes to the log; the refusal below tells the user in general terms
        // what to do.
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
        a.messageText = QStringLiteral("The restore cannot start");
        a.informativeText = texts::NoBackup;
        presenter_.runModal(a);
    }
    // publish() copies these counts into the status, so the numbers of the previous run have to go
    // first.
    counts_ = {};
    RestoreOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.cause = cause;
    outcome.resumed = resumed_;
    logLine(QStringLiteral("Restore of %1 did not start: %2").arg(target_.address, cause));
    publish(RunPhase::Failed, QStringLiteral("Restore failed: %1").arg(cause));
    // An alert told it already; otherwise the notification says it too.
    if (!alert) notify(QStringLiteral("Restore failed: %1").arg(cause));
    emit finished(outcome);
    // The constant false lets callers write "return refuse(...)" as their whole failure path.
    return false;
}

// The checks that can refuse come first, and the state of the previous run is reset after the last
// of them. True means that the run started, not that it still goes on: a snapshot without messages
// ends inside planSome() before this returns.
bool RestoreController::begin(const InterruptedRestore& target, const QString& password, bool resumed) {
    target_ = target;
    resumed_ = resumed;
    if (!QFileInfo(target.snapshotFolder).isDir())
        return refuse(
            QStringLiteral("there is no snapshot of %1 in %2").arg(target.address, target.backupFolder),
            true);
    // Kept in a local until the index is open. If opening fails, the return releases the lock and
    // another restore is not kept out.
    RunLock lock = RunLock::tryAcquireRestore();
    if (!lock) return refuse(lock.reason(), false);
    QString indexError;
    index_ = MessageIndex::open(indexPath_.isEmpty() ? SharedIndex::shared().storePath() : indexPath_,
                                &indexError);
    if (!index_) return refuse(indexError, false);
    lock_ = std::move(lock);

    // Makes callbacks of an earlier run stale before this run's state is built.
    ++runId_;
    state_ = State::Planning;
    counts_ = {};
    snapshotDate_ = {};
    // An invalid timer keeps reportProgress() from writing a running record. markRunning(true)
    // starts it once the first upload has completed.
    sinceCountKept_.invalidate();
    firstFailure_.clear();
    damaged_.clear();
    uploadStarted_ = uploadDone_ = false;
    folders_.clear();
    folderPositions_.clear();
    unrecorded_.clear();
    directoryFolders_.clear();
    directoryMetadata_.clear();
    tree_ = std::make_unique<SnapshotTree>(target.backupFolder, target.address);

    session_ = std::make_unique<mail::ImapAsyncSession>();
    session_->setHostname(app_settings::imapHost());
    // 993 is the standard port for IMAP over TLS.
    session_->setPort(993);
    session_->setUsername(target.address);
    session_->setPassword(password);
    // The password is set in either case; tokens come on top of it when the address has them.
    if (auto tokens = mail::oauth::tokensIfGoogle(target.address)) session_->setAccessTokens(tokens);

    logLine(QStringLiteral("%1 of %2 from %3 started")
                .arg(resumed ? QStringLiteral("Resumed restore") : QStringLiteral("Restore"), target.address,
                     target.snapshotFolder));
    if (resumed) notify(texts::Resume);
    publish(RunPhase::Started);
    // Without the FollowSymlinks flag the iterator does not descend into linked directories, and
    // without QDir::Hidden it passes over hidden files.
    walk_ = std::make_unique<QDirIterator>(target.snapshotFolder, QDir::Files, QDirIterator::Subdirectories);
    planSome();
    return true;
}

// One batch of the walk. With 1200 files the turns take 500, 500 and 200, and the third goes on to
// planningDone(). Files that are skipped count towards the batch too, so a tree full of other
// files also gives the window its turns.
void RestoreController::planSome() {
    if (state_ != State::Planning) return;
    for (int i = 0; i < kPlannedPerTurn && walk_->hasNext(); ++i) {
        walk_->next();
        const QFileInfo file = walk_->fileInfo();
        // A link could lead out of the snapshot: only the tree's own files are sent.
        if (file.isSymLink() || !file.fileName().endsWith(QLatin1String(".eml"))) continue;
        planFile(file.filePath(), file.size());
        const QDateTime modified = file.lastModified();
        // The snapshot's date is the newest modification time among its message files.
        if (!snapshotDate_.isValid() || modified > snapshotDate_) snapshotDate_ = modified;
    }
    if (walk_->hasNext()) {
        // The zero timer lets waiting events run first, and a cancel may be among them. That drops
        // walk_ and raises runId_, so the comparison keeps this call from touching a walk that is
        // gone or belongs to a newer run.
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
    // Index records and upload records use paths relative to the backup folder. For "/b" and
    // "/b/SnapShot/x/INBOX/1.eml" this gives "SnapShot/x/INBOX/1.eml", the extra one being the
    // slash; the directory is then "SnapShot/x/INBOX".
    const QString path = absolutePath.mid(target_.backupFolder.size() + 1);
    const QString directory = path.left(path.lastIndexOf(QLatin1Char('/')));
    // Counted before the file is placed, so a file that later fits no folder is in the total as
    // well as in the failed count.
    ++counts_.total;
    // Besides filing the entry, this remembers which server folder the directory stands for.
    // folderNamedBy uses it for neighbours that have no record.
    auto take = [&](const FolderInfo& record) {
        directoryFolders_.insert(directory, record.folderName);
        addToFolder(record.folderName, {path, record.messageId, int(record.messageFlag), record.internalDate,
                                        size, record.keywords});
    };
    // A record without a folder name, as a rebuilt index has before the next listing, does not
    // tell where the file belongs, so the search goes on.
    if (const std::optional<FolderInfo> record = index_->recordOfFile(target_.address, path);
        record && !record->folderName.isEmpty()) {
        take(*record);
        return;
    }
    // The file name without ".eml" serves as the Message-ID to look up: "1.eml" becomes "1".
    const QString name = path.mid(directory.size() + 1).chopped(4);
    for (const FolderInfo& record : index_->untrackedRecords(target_.address, name)) {
        // One Message-ID can have records in several folders. The one taken is the one whose
        // folder maps to this file's directory, otherwise the message could go to the wrong folder
        // with another copy's flags.
        if (!record.folderName.isEmpty() && tree_->folderDirectory(record.folderName) == directory) {
            take(record);
            return;
        }
    }
    // Put off until the walk is over, because a file planned later may still tell which folder
    // this directory stands for.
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
    // A file directly in the account's directory belongs to no folder. The empty name tells
    // planningDone() to fail it.
    if (!directory.startsWith(account + QLatin1Char('/'))) return {};
    // For the account directory "SnapShot/x", the directory "SnapShot/x/Work/2020" gives
    // "Work/2020".
    return directory.mid(account.size() + 1);
}

// The directory's metadata file, when it is whole and describes this very
// directory: its folder name is only ever a server folder's name, and only
// one whose snapshot directory is this one is believed.
const FolderMetadata* RestoreController::metadataOf(const QString& directory) {
    // Results are kept per directory, failed reads included, so a directory is read once and its
    // problem is logged once however many files lie in it.
    auto it = directoryMetadata_.find(directory);
    if (it == directoryMetadata_.end()) {
        QString why;
        std::optional<FolderMetadata> metadata =
            folder_metadata::read(target_.backupFolder + QLatin1Char('/') + directory, &why);
        // The check runs the name forward through SnapshotTree, with the delimiter the metadata
        // gives, and compares places. A metadata file copied in from another directory fails this
        // and cannot send messages to that other folder.
        if (metadata && SnapshotTree(target_.backupFolder, target_.address, metadata->delimiter)
                                .folderDirectory(metadata->folder) != directory) {
            why = QStringLiteral("%1/%2/%3 names a folder whose snapshot lies elsewhere")
                      .arg(target_.backupFolder, directory, folder_metadata::kFileName);
            metadata.reset();
        }
        // A reason can come along with usable metadata; it is then logged as it stands, without
        // the addition that the folder is restored without it.
        if (!why.isEmpty())
            logLine(metadata ? why
                             : QStringLiteral("%1; the folder is restored without it, as its place names it")
                                   .arg(why));
        it = directoryMetadata_.insert(directory, std::move(metadata));
    }
    // Points into the cache. Callers finish with it before they look up another directory, since
    // an insertion could move the stored values.
    return *it ? &**it : nullptr;
}

// folders_ keeps the order in which folders were first met, which is the order they are restored
// in; folderPositions_ finds a folder's place in that list by name.
void RestoreController::addToFolder(const QString& folder, Entry entry) {
    auto it = folderPositions_.constFind(folder);
    if (it == folderPositions_.constEnd()) {
        // The size before the append is the index the new folder is about to get, so these two
        // lines belong in this order.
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
        // Starts without id, flags and date. What the metadata file knows of this file is filled
        // in next, looked up by its bare file name.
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
        // The Message-ID has to come from the header, as no record gives it. A file that cannot be
        // opened goes on without one, and prepare() fails it when its turn comes.
        QFile f(target_.backupFolder + QLatin1Char('/') + file.path);
        if (f.open(QIODevice::ReadOnly))
            entry.messageId = mail::messageHeaderOf(f.read(kHeaderBytes)).messageID;
        addToFolder(folder, entry);
    }
    unrecorded_.clear();
    if (counts_.total == 0) {
        // Also the end for a snapshot folder that holds files but none that count as messages.
        end(Kind::Failed, QStringLiteral("the snapshot of %1 holds no message").arg(target_.address));
        return;
    }
    // Set before progress is reported, because publish() works out the folder's count from the
    // state.
    state_ = State::Restoring;
    folderIndex_ = 0;
    nextEntry_ = 0;
    reportProgress();
    nextFolder();
}

// What one folder's upload knows of the server and of its own uploads; none of
// it carries over to the next folder or the next run.
void RestoreController::forgetFolderState() {
    presentIds_.clear();
    presentWithoutId_.clear();
    recordedUploads_.clear();
    presentFiles_.clear();
    handledDigests_.clear();
    keysInFlight_.clear();
    head_.reset();
}

void RestoreController::nextFolder() {
    if (state_ != State::Restoring) return;
    if (folderIndex_ >= folders_.size()) {
        // One failed message is enough to end the whole run as failed, with the first failure as
        // its cause. Also reached when no file could be placed and folders_ is empty.
        end(counts_.failed ? Kind::Failed : Kind::Completed, firstFailure_);
        return;
    }
    forgetFolderState();
    nextEntry_ = 0;
    // The folder is listed before anything is uploaded into it; the listing is what tells which
    // files are already there.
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
        // The error code alone is not enough to take a folder as gone. The response code or the
        // server's words must say so too, as "Mailbox doesn't exist" does through "exist". Taking
        // a folder that is merely unreadable for a missing one would upload its messages a second
        // time.
        const bool gone =
            error.code == mail::ImapErrorCode::NonExistentFolder &&
            (error.responseCode.compare(QLatin1String("NONEXISTENT"), Qt::CaseInsensitive) == 0 ||
             error.serverResponse.contains(QLatin1String("exist"), Qt::CaseInsensitive) ||
             error.serverResponse.contains(QLatin1String("unknown"), Qt::CaseInsensitive));
        if (gone) {
            // Goes on with an empty listing, so no file is matched and the uploads make the folder
            // again through createMissingFolder.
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
            // The messages are failed and counted one by one, so the total still adds up, and the
            // run goes on with the next folder.
            for (const Entry& entry : std::as_const(work.entries)) messageFailed(entry, cause);
            work.entries.clear();
            ++folderIndex_;
            reportProgress();
            nextFolder();
            return;
        }
    }
    // Builds the stock that takePresent() draws from: sizes listed under a Message-ID, and for
    // messages without one, arrival times listed under a size, with -1 for an unknown time. Two
    // equal messages leave two items, so they can stand for two files.
    for (const mail::ImapMessage& m : listing.messages) {
        if (!m.messageID.isEmpty())
            presentIds_[m.messageID].append(qint64(m.size));
        else
            presentWithoutId_[qint64(m.size)].append(
                m.internalDate.isValid() ? m.internalDate.toSecsSinceEpoch() : -1);
    }
    // Recorded uploads claim their server copies first. In the other order matchPresent() could
    // give such a copy to a different file, which would then not be uploaded.
    skipRecordedUploads(work.folder, work.entries);
    matchPresent(work.entries);
    pump();
}

// The files an earlier run uploaded into this folder, unchanged since: each
// is skipped, and takes its own copy out of what the folder holds, so that
// copy is never taken for another file with the same Message-ID.
void RestoreController::skipRecordedUploads(const QString& folder, const QList<Entry>& entries) {
    QString error;
    for (const Entry& entry : entries) {
        const std::optional<RestoredFile> record =
            index_->restoredFile(target_.address, target_.backupFolder, entry.path, &error);
        if (!error.isEmpty()) {
            logLine(QStringLiteral("Restore of %1: %2; files already uploaded may be uploaded again")
                        .arg(target_.address, error));
            // Gives up the records for the rest of this folder after one failed lookup. The
            // remaining files are still compared with the listing, so what is recognised there is
            // not uploaded twice.
            return;
        }
        if (!record || record->folder != folder) continue;
        const QString path = target_.backupFolder + QLatin1Char('/') + entry.path;
        QString digest;
        qint64 size = 0;
        // A file that cannot be read or has changed since its upload is handled like a new one.
        if (!fileDigest(path, &digest, &size) || digest != record->digest) continue;
        // Without an id of its own, a message is recognised by arrival time. The header's date
        // stands in for a missing one here because prepare() chooses the same date for the upload.
        QDateTime date = entry.internalDate;
        if (!date.isValid() && !hasOwnId(entry.messageId)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) date = mail::messageHeaderOf(file.read(kHeaderBytes)).date;
        }
        // The exact size is tried first; any size is the second choice, as a server may report
        // another size than the file has. The result is not checked: the file counts as restored
        // even when its copy has since left the folder.
        if (!takePresent(entry.messageId, size, date, true)) takePresent(entry.messageId, size, date, false);
        recordedUploads_.insert(entry.path);
        // Lets pump() recognise another file in this folder with the same bytes.
        handledDigests_.insert(digest);
    }
}

// The files the folder already holds, one to one: a message of the folder
// stands for one file only, so of two different files with one Message-ID,
// one copy on the server leaves the other to upload. A copy of the file's
// size is taken first; then, for the files still without one, any copy of
// their Message-ID. Files without one are known by size and arrival time.
void RestoreController::matchPresent(const QList<Entry>& entries) {
    // Two passes matter when ids repeat. Say files A (100 bytes) and B (200 bytes) share an id and
    // the server holds one copy of 200. A finds no equal size and waits, B takes the copy, and A
    // is then left to upload. A single pass taking any size would give A the copy and upload B
    // twice.
    QList<const Entry*> unmatched;
    for (const Entry& entry : entries) {
        // These have drawn their copy already; matching them again would use up one that another
        // file needs.
        if (recordedUploads_.contains(entry.path)) continue;
        QDateTime date = entry.internalDate;
        if (!date.isValid() && !hasOwnId(entry.messageId)) {
            QFile file(target_.backupFolder + QLatin1Char('/') + entry.path);
            if (file.open(QIODevice::ReadOnly)) date = mail::messageHeaderOf(file.read(kHeaderBytes)).date;
        }
        if (takePresent(entry.messageId, entry.size, date, true))
            presentFiles_.insert(entry.path);
        else if (hasOwnId(entry.messageId))
            unmatched.append(&entry);
    }
    // This pass holds only files with an id of their own, so no date is needed.
    for (const Entry* entry : std::as_const(unmatched))
        if (takePresent(entry->messageId, entry->size, {}, false)) presentFiles_.insert(entry->path);
}

// Takes one message of the folder for a file: by its Message-ID (and, when
// `sameSize`, its size), or without one, by its size and arrival time.
bool RestoreController::takePresent(const QString& messageId, qint64 size, const QDateTime& date,
                                    bool sameSize) {
    if (hasOwnId(messageId)) {
        const auto it = presentIds_.find(messageId);
        if (it == presentIds_.end() || it->isEmpty()) return false;
        // Without the size condition the first copy left is as good as another.
        const qsizetype at = sameSize ? it->indexOf(size) : 0;
        if (at < 0) return false;
        // Taken out of the stock, so the same server message cannot stand for a second file.
        it->removeAt(at);
        return true;
    }
    // A message without an id is known by its size, so a search that ignores the size has nothing
    // to go by.
    if (!sameSize) return false;
    const auto it = presentWithoutId_.find(size);
    if (it == presentWithoutId_.end() || it->isEmpty()) return false;
    // A known date must agree to the second. Without a date, the first message of that size is
    // taken.
    const qsizetype at = date.isValid() ? it->indexOf(date.toSecsSinceEpoch()) : 0;
    if (at < 0) return false;
    it->removeAt(at);
    return true;
}

// Reads a file and checks it is the message it should be: the digest of its
// record, or without one, the shape of a message. A damaged file is failed.
std::optional<RestoreController::Prepared> RestoreController::prepare(const Entry& entry) {
    QFile file(target_.backupFolder + QLatin1Char('/') + entry.path);
    if (!file.open(QIODevice::ReadOnly)) {
        messageFailed(entry, QStringLiteral("it cannot be read: %1").arg(file.errorString()));
        return std::nullopt;
    }
    Prepared prepared;
    prepared.bytes = file.readAll();
    // A read that stopped early, or a file whose size changed meanwhile, is reported as
    // unreadable, not as damaged.
    if (file.error() != QFileDevice::NoError || prepared.bytes.size() != file.size()) {
        messageFailed(entry, QStringLiteral("it cannot be read: %1").arg(file.errorString()));
        return std::nullopt;
    }
    prepared.digest = contentDigest(prepared.bytes);
    // A digest on record is the stronger test and replaces the look at the shape. The shape is
    // judged when there is no record, or one without a digest.
    const std::optional<FolderInfo> record = index_->recordOfFile(target_.address, entry.path);
    if (record && !record->digest.isEmpty()) {
        if (record->digest != prepared.digest) {
            fileDamaged(entry,
                        QStringLiteral("its bytes are not those saved (%1 bytes now, %2 saved)")
                            .arg(prepared.bytes.size())
                            .arg(record->size >= 0 ? QString::number(record->size) : QStringLiteral("?")));
            return std::nullopt;
        }
    } else if (!looksLikeMessage(prepared.bytes)) {
        fileDamaged(entry,
                    QStringLiteral("it is not a message (no header fields followed by an empty line)"));
        return std::nullopt;
    }
    // The same choice of date as in matching, so a later run finds the uploaded message under the
    // time it was sent with.
    prepared.date =
        entry.internalDate.isValid() ? entry.internalDate : mail::messageHeaderOf(prepared.bytes).date;
    // Messages the server could not tell apart get the same key, for example "id a@b" or "size
    // 1200 date 1700000000", with -1 for an unknown date. pump() does not have two of one key
    // under way at once.
    prepared.key = hasOwnId(entry.messageId)
                       ? QStringLiteral("id ") + entry.messageId
                       : QStringLiteral("size %1 date %2")
                             .arg(prepared.bytes.size())
                             .arg(prepared.date.isValid() ? prepared.date.toSecsSinceEpoch() : -1);
    return prepared;
}

// Fills the free upload slots and moves to the next folder when this one is done. It runs after
// the listing and again after each upload that leaves the run going, and picks up at nextEntry_.
void RestoreController::pump() {
    if (state_ != State::Restoring) return;
    FolderWork& work = folders_[folderIndex_];
    bool changed = false;
    while (inFlight_ < maxInFlight_ && nextEntry_ < work.entries.size()) {
        // A copy, because end() empties folders_ and the entry in the list would go with it.
        const Entry entry = work.entries.at(nextEntry_);
        if (recordedUploads_.contains(entry.path)) {
            ++nextEntry_;
            ++counts_.alreadyThere;
            changed = true;
            continue;
        }
        // head_ holds a file that was read but has to wait for its key, so the next call does not
        // read and check it again.
        if (!head_) head_ = prepare(entry);
        // prepare() has already counted and logged the failure; what is left is to step past the
        // file.
        if (!head_) {
            ++nextEntry_;
            changed = true;
            continue;
        }
        if (handledDigests_.contains(head_->digest)) {
            logLine(QStringLiteral("Restore of %1: %2 is an exact copy of a file already restored into %3; "
                                   "it is not uploaded again")
                        .arg(target_.address, entry.path, work.folder));
            head_.reset();
            ++nextEntry_;
            ++counts_.alreadyThere;
            changed = true;
            continue;
        }
        if (presentFiles_.contains(entry.path)) {
            // The digest is noted for files found on the server as well, so an exact copy later in
            // the folder is not uploaded either.
            handledDigests_.insert(head_->digest);
            head_.reset();
            ++nextEntry_;
            ++counts_.alreadyThere;
            changed = true;
            continue;
        }
        // Messages alike are uploaded one after the other: should the run be
        // cut off, at most one of them is on the server without its record,
        // and, files being matched in order, it is the one matched to it.
        if (keysInFlight_.contains(head_->key)) break;
        Prepared prepared = std::move(*head_);
        // An optional still holds a value after being moved from. Without the reset the next entry
        // would be taken as prepared, with emptied contents.
        head_.reset();
        ++nextEntry_;
        changed = true;
        // Noted when the upload starts, not when it ends, so an identical file is held back
        // meanwhile. uploaded() takes it out again if the upload fails.
        handledDigests_.insert(prepared.digest);
        startUpload(entry, std::move(prepared));
        // If the upload ended the run at once, folders_ is empty and `work` refers to nothing, so
        // it must not be touched below.
        if (state_ != State::Restoring) return;
    }
    if (changed) reportProgress();
    // Waits for the uploads under way, because uploaded() takes the folder's name from
    // folderIndex_. Moving on earlier would record them under the next folder.
    if (inFlight_ == 0 && nextEntry_ >= work.entries.size()) {
        work.entries = {};
        ++folderIndex_;
        nextFolder();
    }
}

void RestoreController::startUpload(const Entry& entry, Prepared prepared) {
    const QString& folder = folders_.at(folderIndex_).folder;
    mail::AppendRequest request;
    request.folder = folder;
    request.message = std::move(prepared.bytes);
    request.flags = entry.flags;
    request.keywords = entry.keywords;
    // Sent so that the message keeps its original time, which is also how a message without an id
    // is found again.
    request.internalDate = prepared.date;
    request.createMissingFolder = true;
    if (!uploadStarted_) {
        // The start is told once per run, at the first upload; a resumed run was announced in
        // begin().
        uploadStarted_ = true;
        if (!resumed_) notify(texts::Started);
    }
    ++inFlight_;
    // Has to come before the capture below moves `prepared` away, key included.
    keysInFlight_.insert(prepared.key);
    // The bytes went into the request, so what the callback keeps of the file is small: its
    // digest, date and key.
    session_->appendOperation(request)->start(
        this, [this, run = runId_, entry, upload = std::move(prepared)](const mail::ImapError& error,
                                                                        const mail::AppendResult& result) {
            if (run == runId_) uploaded(entry, upload, error, result);
        });
}

void RestoreController::uploaded(const Entry& entry, const Prepared& upload, const mail::ImapError& error,
                                 const mail::AppendResult& result) {
    // Slot and key are freed before the outcome is looked at, so pump() below can use them and a
    // waiting message with the same key can go.
    --inFlight_;
    keysInFlight_.remove(upload.key);
    const QString& folder = folders_.at(folderIndex_).folder;
    if (error) {
        // Not on the server: an exact copy of it still in the folder may be uploaded.
        handledDigests_.remove(upload.digest);
        if (endsTheRun(error)) {
            end(Kind::Failed, error.text);
            return;
        }
        if (interruptsTheRun(error)) {
            end(Kind::Interrupted, interruptionCause(error));
            return;
        }
        // A refusal that concerns this message alone: it is failed and the run goes on.
        messageFailed(entry, error.text);
    } else {
        ++counts_.uploaded;
        QString recordError;
        // Written as soon as the server has the message, so a resume knows it by path and digest.
        // If the record cannot be written, the upload still counts and the restore continues.
        if (!index_->addRestoredFile(target_.address, target_.backupFolder,
                                     {entry.path, folder, upload.digest, result.uidValidity, result.uid},
                                     &recordError))
            logLine(QStringLiteral("Restore of %1: %2; a resume may upload %3 again")
                        .arg(target_.address, recordError, entry.path));
        if (result.createdFolder)
            logLine(QStringLiteral("Folder %1 was made again on the server").arg(folder));
        // The turning point of a run. From the first completed upload it has a running record, and
        // interrupt() and cancel() end it through end(), which records it for a resume.
        if (!uploadDone_) {
            uploadDone_ = true;
            markRunning(true);
            publish(RunPhase::FolderStarted, texts::Starting);
        }
    }
    reportProgress();
    pump();
}

void RestoreController::fileDamaged(const Entry& entry, const QString& why) {
    ++counts_.damaged;
    damaged_.append(entry.path);
    messageFailed(entry, QStringLiteral("it is damaged and was not uploaded: %1").arg(why));
}

void RestoreController::messageFailed(const Entry& entry, const QString& cause) {
    ++counts_.failed;
    const QString line = QStringLiteral("%1 was not restored: %2").arg(entry.path, cause);
    // The first failure is kept as the cause for the whole run; later ones are found in the log.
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
    stopBeforeFirstUpload(Kind::Interrupted,
                          QStringLiteral("The restore was stopped before its first upload."));
}

void RestoreController::cancel() {
    if (!isRunning()) return;
    logLine(QStringLiteral("Restore of %1 cancelled by the user").arg(target_.address));
    if (uploadDone_) {
        // Goes through end(), which records the restore as interrupted so that it can be resumed.
        end(Kind::Cancelled, QStringLiteral("Resume continues where it stopped."));
        return;
    }
    // An earlier interrupted restore being resumed stays recorded: nothing of it changed.
    stopBeforeFirstUpload(Kind::Cancelled, QStringLiteral("Nothing was uploaded."));
}

bool RestoreController::askToCancel() {
    if (!isRunning()) return false;
    // A different run may be going by the time the question is answered. Comparing ids keeps a yes
    // meant for the old run from stopping the new one.
    const quint64 run = runId_;
    if (!run_feedback::confirmCancel(presenter_, QStringLiteral("restore"))) return false;
    // The run may have ended while the question was open.
    if (run != runId_ || !isRunning()) return false;
    cancel();
    return true;
}

// Unlike end(), this writes and removes no settings records, since the running record is first
// made when an upload completes.
void RestoreController::stopBeforeFirstUpload(Kind kind, const QString& cause) {
    ++runId_;
    state_ = State::Idle;
    session_.reset();
    walk_.reset();
    index_.reset();
    lock_.reset();
    // Uploads in flight are dropped with the session; the next run starts with none.
    listing_.reset();
    inFlight_ = 0;
    keysInFlight_.clear();
    head_.reset();
    logLine(QStringLiteral("Restore of %1 stopped before its first upload").arg(target_.address));
    RestoreOutcome outcome;
    outcome.kind = kind;
    outcome.counts = counts_;
    outcome.cause = cause;
    outcome.resumed = resumed_;
    QString line;
    // A cancel is confirmed to the user. An interruption here comes from quitting, and passes
    // without a notification and with an empty status line.
    if (kind == Kind::Cancelled) {
        line = QStringLiteral("Restore cancelled: %1").arg(cause);
        notify(line);
    }
    publish(endPhase(kind), line);
    emit finished(outcome);
}

// The common end of a run that got past begin(), apart from those stopped before their first
// upload. State, records and lock are settled first, and listeners are told last.
void RestoreController::end(Kind kind, const QString& cause) {
    ++runId_;  // completions still queued are dropped
    // Every file is in the account: the next restore starts afresh, trusting
    // what the server holds. Until then the records say what was uploaded.
    if (kind == Kind::Completed && index_) {
        QString error;
        if (!index_->clearRestoredFiles(target_.address, target_.backupFolder, &error)) logLine(error);
    }
    state_ = State::Idle;
    session_.reset();
    walk_.reset();
    index_.reset();
    listing_.reset();
    inFlight_ = 0;
    // firstFailure_ is not cleared along with these, because nextFolder() passes it as `cause`,
    // which is still read below.
    folders_.clear();
    folderPositions_.clear();
    forgetFolderState();
    // Before the lock is released. In the other order another process could find the flag set and
    // the lock free, and settleCutOffRestore would take this finished run for one that was cut
    // off.
    markRunning(false);
    lock_.reset();

    RestoreOutcome outcome;
    outcome.kind = kind;
    outcome.counts = counts_;
    outcome.cause = cause;
    outcome.resumed = resumed_;
    outcome.damaged = damaged_;
    QString damagedText;
    if (!damaged_.isEmpty()) {
        // With 23 damaged files the text names 20 and adds "and 3 more".
        damagedText = QStringLiteral("Damaged, not uploaded: ") +
                      damaged_.mid(0, kDamagedNamed).join(QStringLiteral(", "));
        if (damaged_.size() > kDamagedNamed)
            damagedText += QStringLiteral(" and %1 more (see the log)").arg(damaged_.size() - kDamagedNamed);
    }
    QString line;
    switch (kind) {
        case Kind::Completed:
            clearInterruptedIfOurs();
            line = texts::Finished + QLatin1Char('\n') + counts_.progress();
            notify(QStringLiteral("%1: %2").arg(texts::Completed, counts_.progress()));
            break;
        case Kind::Failed:
            // Every message was dealt with: a resume would change nothing.
            if (counts_.total > 0 && counts_.done() == counts_.total) clearInterruptedIfOurs();
            line = QStringLiteral("Restore failed: %1.\n%2")
                       .arg(counts_.summary(),
                            damagedText.isEmpty() ? cause : damagedText + QLatin1Char('\n') + cause);
            notify(QStringLiteral("Restore failed: %1 %2").arg(counts_.progress(), cause));
            break;
        case Kind::Interrupted:
            recordInterrupted();
            line =
                texts::InterruptedStatus + QLatin1Char('\n') + counts_.progress() + QLatin1Char('\n') + cause;
            notify(QStringLiteral("%1: %2. %3").arg(texts::Interrupted, counts_.progress(), cause));
            break;
        case Kind::Cancelled: {
            // A cancelled run is stored like an interrupted one, so the user can take it up again.
            recordInterrupted();
            line = QStringLiteral("Restore cancelled: %1. %2").arg(counts_.progress(), cause);
            notify(line);
            break;
        }
    }
    const char* how = kind == Kind::Completed   ? "completed"
                      : kind == Kind::Failed    ? "failed"
                      : kind == Kind::Cancelled ? "was cancelled"
                                                : "was interrupted";
    logLine(QStringLiteral("Restore of %1 %2: %3 of %4 messages: %5%6")
                .arg(target_.address, QLatin1String(how))
                .arg(counts_.done())
                .arg(counts_.total)
                .arg(counts_.summary(), cause.isEmpty() ? QString() : QStringLiteral(". ") + cause));
    publish(endPhase(kind), line);
    // Comes last because a listener may start the next restore from it; by now the lock is free
    // and the records are written.
    emit finished(outcome);
}

// Writes the dictionary before the flag, so the flag does not appear without its restore. It works
// on a copy, as target_ describes what was asked for and not how far it got.
void RestoreController::recordInterrupted() {
    SettingsStore& settings = SettingsStore::standard();
    InterruptedRestore stopped = target_;
    stopped.snapshotDate = snapshotDate_;
    stopped.stoppedAt = QDateTime::currentDateTime();
    stopped.done = counts_.done();
    stopped.total = counts_.total;
    settings.setDictionary(keys::InterruptedRestore, recordOf(stopped));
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
    // Runs again every few seconds through reportProgress() and replaces the whole record, so the
    // stored count moves on.
    InterruptedRestore runningNow = target_;
    runningNow.snapshotDate = snapshotDate_;
    runningNow.done = counts_.done();
    runningNow.total = counts_.total;
    settings.setDictionary(keys::RunningRestore, recordOf(runningNow));
    settings.setBool(keys::RestoreRunning, true);
    // Restarts the wait for the next count. This first start is also what makes reportProgress()
    // keep the record up to date.
    sinceCountKept_.start();
}

// Only the restore that was interrupted ends the record: another account's
// restore leaves it for its resume.
void RestoreController::clearInterruptedIfOurs() {
    SettingsStore& settings = SettingsStore::standard();
    if (!settings.boolForKey(keys::Interrupted)) return;
    const std::optional<InterruptedRestore> pending = interruptedRestore();
    // A flag whose record cannot be read gives no pending restore and does not return here, so
    // such a leftover is cleared as well.
    if (pending && (pending->address != target_.address || pending->backupFolder != target_.backupFolder))
        return;
    // The flag goes first, the reverse of the order in which recordInterrupted() sets it, so a
    // process that ends in between leaves no flag without its record.
    settings.setBool(keys::Interrupted, false);
    settings.setInteger(keys::RestoringMessageCount, 0);
    settings.removeObjectForKey(keys::InterruptedRestore);
}

// Sends the same status to this object's listeners and to the shared channel. Folder details go
// with progress statuses alone, while a folder is current.
void RestoreController::publish(RunPhase phase, const QString& line) {
    RunStatus s;
    s.kind = RunKind::Restore;
    s.phase = phase;
    s.account = target_.address;
    s.line = line;
    s.runDone = counts_.done();
    s.runTotal = counts_.total;
    if (phase == RunPhase::Progress && folderIndex_ < folders_.size()) {
        const FolderWork& work = folders_.at(folderIndex_);
        s.folder = work.folder;
        s.folderTotal = work.entries.size();
        // Entries begun and not in flight are dealt with; a folder ended early is whole.
        const qint64 done = state_ == State::Restoring && nextEntry_ <= s.folderTotal ? nextEntry_ - inFlight_
                                                                                      : s.folderTotal;
        // With nextEntry_ at 7 and 3 uploads in flight, 4 entries of the folder are done. The
        // lower bound keeps a negative number out of the status.
        s.folderDone = std::max<qint64>(0, done);
    }
    emit status(s);
    RunStatusChannel::shared().publish(s);
}

void RestoreController::notify(const QString& text) {
    // Exactly 1 turns notifications on; with another value the text is dropped here, and the log
    // and the status carry the news.
    if (SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1)
        notifier_.deliver(app_settings::bundleName(), text);
}

void RestoreController::reportProgress() {
    // Every few seconds the running record takes the count, so a restore cut
    // off with its process still says how far it got.
    if (sinceCountKept_.isValid() && sinceCountKept_.elapsed() >= kRunningCountMs) markRunning(true);
    publish(RunPhase::Progress);
}

}  // namespace mk
