/*
 * Takes a snapshot of one mail folder, with its direct subfolders if it has some, by running a
 * CopyJob into a SnapshotTree under the backup folder. snapshotRequest names the folders;
 * takeSnapshotOfFolder checks the request, the account and the backup folder, then starts the job
 * and turns its signals into published statuses. The job's own end and a stop both lead to
 * jobFinished through the event loop, where the outcome is worded and announced. The run id ties
 * late calls to their run, and lastFailure_ holds the first cause, whose presence alone keeps a
 * run from counting as complete.
 */
#include "engine/SnapshotController.h"

#include <QDir>
#include <QFileInfo>

#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunFeedback.h"
#include "engine/SnapshotTree.h"
#include "engine/StoredLists.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Paths.h"
#include "platform/Presenter.h"
#include "platform/PrivateFiles.h"

namespace mk {

namespace {

void logUpdated() { EventBus::defaultCenter().post(events::TranactionLogUpdated); }

// Snapshots running in this process, of every controller: quitting asks while there is one.
int runningSnapshots = 0;

// "2016" of "Work/Projects/2016", as the browser shows the path.
QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

Alert alert(const QString& message, const QString& informative) {
    Alert a;
    a.messageText = message;
    a.informativeText = informative;
    return a;
}

}  // namespace

// Takes in the node and its direct children, not the levels below them. For "Work" with the
// children "Work/A" and "Work/B", the folders are those three and subFolders is true.
SnapshotRequest snapshotRequest(const FolderTree& tree, qsizetype index, const QString& address) {
    const FolderTree::Node& node = tree.node(index);
    SnapshotRequest request;
    request.address = address;
    request.folder = tree.chain(index).join(QLatin1Char('/'));
    request.delimiter = node.delimiter;
    request.subFolders = !node.children.isEmpty();
    // A level that holds no messages (Gmail's "[Gmail]") is not asked for.
    if (!node.path.isEmpty()) request.folders << node.path;
    for (qsizetype child : node.children) {
        const FolderTree::Node& sub = tree.node(child);
        if (sub.path.isEmpty()) continue;
        request.folders << sub.path;
        // The last child with a path sets the delimiter; this matters when the node itself is a
        // level without messages.
        request.delimiter = sub.delimiter;
    }
    return request;
}

SnapshotRequest snapshotRequest(const QString& address, const QString& folder) {
    const FolderTree tree = FolderTree::stored(address);
    const qsizetype index = tree.find(folder);
    // A folder missing from the stored tree is still asked for by its name alone, with the
    // delimiter and subFolders left at their defaults.
    if (index >= 0) return snapshotRequest(tree, index, address);
    SnapshotRequest request;
    request.address = address;
    request.folder = folder;
    request.folders = QStringList{folder};
    return request;
}

namespace snapshot_texts {

QString creating(const QString& folder) {
    return QStringLiteral("Creating snapshot of ") + lastComponent(folder) + QStringLiteral("...");
}

QString creatingFolder(const QString& folder) {
    return QStringLiteral("Creating a SnapShot of ") + folder + QStringLiteral("...");
}

QString finished(const SnapshotRequest& request) {
    // With subfolders the whole path is named, otherwise its last part: "Work/Projects/2016" reads
    // "Finished snapshot of 2016". failed and cancelled choose the name the same way.
    if (request.subFolders)
        return QStringLiteral("Finished snapshot of ") + request.folder + QStringLiteral("...");
    return QStringLiteral("Finished snapshot of ") + lastComponent(request.folder);
}

QString failed(const SnapshotRequest& request, const QString& cause) {
    const QString name = request.subFolders ? request.folder : lastComponent(request.folder);
    return QStringLiteral("Snapshot of %1 failed: %2").arg(name, cause);
}

QString cancelled(const SnapshotRequest& request) {
    const QString name = request.subFolders ? request.folder : lastComponent(request.folder);
    return QStringLiteral("Snapshot of %1 cancelled").arg(name);
}

// Begins with a colon because jobFinished appends it to the finished or cancelled text.
QString counts(const CopyResult& result) {
    return QStringLiteral(": %1 new message(s), %2 already there")
        .arg(result.stored)
        .arg(result.alreadyThere);
}

}  // namespace snapshot_texts

namespace texts = snapshot_texts;

SnapshotController::SnapshotController(Presenter& presenter, QObject* parent)
    : QObject(parent), presenter_(presenter), accounts_(storedBackupAccounts) {}

SnapshotController::~SnapshotController() {
    // A job still held here has not reached jobFinished, so its place in the process-wide count is
    // given back now; otherwise anyRunning would stay true.
    if (job_) --runningSnapshots;
}

// Works on its own copy and stamps it with the kind and the account, so callers fill in just their
// step. request_ must already be that of the run being published.
void SnapshotController::publish(RunStatus status) {
    status.kind = RunKind::Snapshot;
    status.account = request_.address;
    // A step without a line, such as progress, leaves the last worded status standing.
    if (!status.line.isEmpty()) status_ = status.line;
    emit this->status(status);
    RunStatusChannel::shared().publish(status);
}

// A snapshot that cannot start: the user is told, or, when nobody watches,
// the log (which the terminal echoes) says why.
void SnapshotController::refuse(const Alert& shown, const QString& reason) {
    // Recorded for both triggers, so the reason can be read afterwards whether or not an alert was
    // shown.
    lastFailure_ = reason;
    if (trigger_ == BackupTrigger::User) {
        presenter_.runModal(shown);
        return;
    }
    mkLog(reason);
    logUpdated();
}

// Returns true once the job is started, not when the snapshot is done; the outcome comes later
// with the ended signal. False means that nothing was started and no ended signal follows.
bool SnapshotController::takeSnapshotOfFolder(const SnapshotRequest& request, BackupTrigger trigger) {
    if (isRunning()) return false;  // one at a time; the button is disabled meanwhile
    trigger_ = trigger;
    // Cleared before the checks, since a refusal below writes its reason here and a cause left
    // from the last run would make this one count as failed.
    lastFailure_.clear();
    cancelled_ = false;
    result_ = CopyResult();
    if (request.address.isEmpty()) {
        refuse(
            alert(QStringLiteral("Please Login"), QStringLiteral("No account is available for a snapshot.")),
            QStringLiteral("Snapshot stopped: there is no account to take a snapshot of"));
        return false;
    }
    if (request.folder.isEmpty()) {
        refuse(alert(QStringLiteral("No folder is chosen"),
                     QStringLiteral("Please select folder to take snapshot")),
               QStringLiteral("Snapshot stopped: no folder was chosen"));
        return false;
    }
    std::optional<BackupAccount> account;
    // An unset account source counts as an empty list. If an address is listed twice, the later
    // entry is used.
    for (const BackupAccount& a : accounts_ ? accounts_() : QList<BackupAccount>())
        if (a.address == request.address) account = a;
    if (!account || account->password.isEmpty()) {
        const QString reason =
            account ? QStringLiteral("Snapshot stopped: no password is stored for %1").arg(request.address)
                    : QStringLiteral("Snapshot stopped: %1 is not one of the accounts").arg(request.address);
        refuse(alert(QStringLiteral("Snapshot Error"), reason), reason);
        return false;
    }
    const std::optional<QString> folder = backupFolder();
    // backupFolder has already recorded the reason and told the user where needed.
    if (!folder) return false;

    request_ = request;
    backupFolder_ = *folder;
    // Calls queued by an earlier run carry the older number and are ignored when they arrive.
    const quint64 run = ++runId_;
    // Shared, because both the copy request and the folderListed handler below use the tree.
    auto tree = std::make_shared<SnapshotTree>(backupFolder_, request.address, request.delimiter);
    // Raised before the first status goes out, so a listener that asks anyRunning already gets
    // true. jobFinished or the destructor lowers it.
    ++runningSnapshots;
    RunStatus started;
    started.folder = request.folder;
    started.line =
        request.subFolders ? texts::creatingFolder(request.folder) : texts::creating(request.folder);
    publish(started);
    mkLog(QStringLiteral("Snapshot of %1 (%2) into %3")
              .arg(request.folders.join(QStringLiteral(", ")), request.address, backupFolder_));
    logUpdated();
    CopyRequest copy;
    copy.host = app_settings::imapHost();
    copy.address = request.address;
    copy.password = account->password;
    copy.folders = request.folders;
    copy.destination = tree;
    // A file already in place is read against its record: a damaged one is
    // never kept over the server's good copy.
    copy.checkFiles = true;
    copy.indexPath = SharedIndex::shared().storePath();
    paths::ensureDir(SharedIndex::shared().documentsDir());
    job_ = std::make_unique<CopyJob>(copy);
    connect(job_.get(), &CopyJob::folderListed, this,
            [this, tree](qsizetype index, const QString& f, qint64 messages) {
                // The directory must exist before the listing is announced. If it cannot be made
                // the job is stopped, and makeFolderDirectory has already recorded the cause.
                if (!makeFolderDirectory(*tree, f)) {
                    stopJob();
                    return;
                }
                RunStatus listed;
                listed.phase = RunPhase::FolderListed;
                listed.folder = f;
                listed.folderIndex = index;
                listed.folderTotal = messages;
                if (request_.subFolders) listed.line = texts::creatingFolder(f);
                publish(listed);
            });
    connect(job_.get(), &CopyJob::progress, this, [this](const CopyProgress& p) {
        RunStatus progress;
        progress.phase = RunPhase::Progress;
        progress.folder = p.folder;
        progress.folderIndex = p.folderIndex;
        progress.folderCount = p.folderCount;
        progress.folderDone = p.done;
        progress.folderTotal = p.total;
        progress.runBytes = p.bytes;
        publish(progress);
    });
    connect(job_.get(), &CopyJob::failure, this, &SnapshotController::jobFailure);
    // Queued, so the job is never destroyed inside its own signal.
    connect(
        job_.get(), &CopyJob::finished, this,
        [this, run](const CopyResult& result) {
            // Without this check, a result still in the queue when the next snapshot starts would
            // end that one instead.
            if (run == runId_) jobFinished(result);
        },
        Qt::QueuedConnection);
    // Started last, with the signals connected, so none of its reports is missed.
    job_->start();
    return true;
}

void SnapshotController::cancel(const QString& why) {
    if (!job_) return;
    // The reason is recorded as a failure, so a run stopped this way cannot count as complete even
    // if its copying was done. Without cancelled_ set it ends as failed.
    jobFailure(why);
    stopJob();
}

bool SnapshotController::askToCancel() {
    if (!job_) return false;
    const quint64 run = runId_;
    if (!run_feedback::confirmCancel(presenter_, QStringLiteral("snapshot"))) return false;
    // The snapshot may have ended while the question was open.
    if (run != runId_ || !job_) return false;
    cancelNow(
        QStringLiteral("Snapshot of %1 (%2) cancelled by the user").arg(request_.folder, request_.address));
    return true;
}

void SnapshotController::cancelNow(const QString& why) {
    if (!job_) return;
    // Set before the stop, because jobFinished reads it to tell a cancel from a failure.
    cancelled_ = true;
    cancel(why);
}

bool SnapshotController::anyRunning() { return runningSnapshots > 0; }

// Ended from the event loop: the job is not destroyed inside its own signal.
void SnapshotController::stopJob() {
    // The job stays alive until the queued call below has read its result. That call also checks
    // job_, which is empty if the job's own finished signal was handled first.
    job_->cancel();
    QMetaObject::invokeMethod(
        this,
        [this, run = runId_] {
            if (run == runId_ && job_) jobFinished(job_->result());
        },
        Qt::QueuedConnection);
}

// The current backup folder, as the backup uses it (not the entry at the
// account's position: that names an unrelated folder, or none). Asked for
// when none is stored and someone is there to answer.
std::optional<QString> SnapshotController::backupFolder() {
    namespace bl = backup_locations;
    // Three ways out: no stored folder leads to the question or an unattended refusal, a stored
    // folder that does not open is refused, and an opened one is used as it is.
    const bl::RunFolder folder = bl::chooseForRun();
    if (folder.outcome == bl::RunFolder::Outcome::NoneStored) {
        const QString reason = QStringLiteral("Snapshot stopped: %1").arg(folder.reason());
        if (trigger_ == BackupTrigger::Unattended) {
            // The alert can be empty, since refuse shows it for a user's run alone and logs the
            // reason here.
            refuse({}, reason);
            return std::nullopt;
        }
        const std::optional<QString> chosen = presenter_.chooseFolder(
            QStringLiteral("Choose a folder for backups and snapshots"), QDir::homePath());
        // Closing the chooser shows no further alert; the reason is just recorded.
        if (!chosen) {
            lastFailure_ = QStringLiteral("Snapshot stopped: no backup folder was chosen");
            return std::nullopt;
        }
        const BackupLocation entry = bl::makeBackupLocation(*chosen);
        // The chosen folder becomes the sole entry of the list. It is saved before the path
        // setting and the event, so a failed save leaves both untouched.
        if (!bl::saveBackupLocations({entry})) {
            const QString failed =
                QStringLiteral("Snapshot stopped: the backup folder list could not be saved");
            refuse(alert(QStringLiteral("Snapshot Error"), failed), failed);
            return std::nullopt;
        }
        const QString path = entry.value(QStringLiteral("FilePath")).toString();
        SettingsStore::standard().setString(keys::BackUpFilePath, path);
        EventBus::defaultCenter().post(events::BookMarkSave);
        return path;
    }
    if (!folder.opened()) {
        const QString reason = QStringLiteral("Snapshot stopped: %1").arg(folder.reason());
        refuse(alert(QStringLiteral("Snapshot Error"), reason), reason);
        return std::nullopt;
    }
    return folder.path;
}

// Every listed folder gets its directory, messages or not, so the snapshot
// of an empty folder shows as an empty directory.
bool SnapshotController::makeFolderDirectory(const SnapshotTree& tree, const QString& folder) {
    // The backup folder itself is never made: a gone disk's mount point must not fill up.
    if (!QFileInfo(backupFolder_).isDir()) {
        jobFailure(QStringLiteral("The backup folder %1 is gone").arg(backupFolder_));
        return false;
    }
    // The tree gives a path relative to the backup folder.
    const QString directory = backupFolder_ + QLatin1Char('/') + tree.folderDirectory(folder);
    QString why;
    if (!private_files::makeDirs(directory, &why)) {
        jobFailure(QStringLiteral("The folder %1 cannot be created: %2").arg(directory, why));
        return false;
    }
    return true;
}

void SnapshotController::jobFailure(const QString& cause) {
    // The first cause is kept, as later ones often follow from it; the log gets them all.
    if (lastFailure_.isEmpty()) lastFailure_ = cause;
    mkLog(cause);
    logUpdated();
}

// Order matters here: the result is copied before the job that may own it is destroyed, and the
// final cause is settled before it goes into the log, the status and the notification.
void SnapshotController::jobFinished(const CopyResult& result) {
    result_ = result;
    job_.reset();
    // Both are needed: a directory that could not be made or a cancel leaves a cause even when the
    // copy's own result looks complete.
    const bool complete = result_.complete() && lastFailure_.isEmpty();
    // The limit's long text is used just when no message failed. With 3 failed messages the cause
    // is "3 message(s) could not be copied", interrupted or not.
    if (!complete && lastFailure_.isEmpty() && result_.interrupted && result_.failed == 0)
        // Nothing failed: the server stopped serving the account for now.
        lastFailure_ =
            QStringLiteral(
                "the server's limit for %1 (its daily bandwidth or command quota) stopped it after %2 new "
                "message(s) were stored; the snapshot is incomplete. Take it again later: what is stored "
                "stays and only the rest is copied. The server said: %3")
                .arg(request_.address)
                .arg(result_.stored)
                .arg(result_.interruption);
    else if (!complete && lastFailure_.isEmpty())
        lastFailure_ = QStringLiteral("%1 message(s) could not be copied").arg(result_.failed);
    mkLog(QStringLiteral("Snapshot of %1 (%2) %3: %4 stored, %5 already there, %6 damaged file(s) downloaded "
                         "again")
              .arg(request_.folder, request_.address,
                   complete     ? QStringLiteral("finished")
                   : cancelled_ ? QStringLiteral("cancelled")
                                : QStringLiteral("failed"))
              .arg(result_.stored)
              .arg(result_.alreadyThere)
              .arg(result_.repaired.size()));
    logUpdated();
    const QString text = complete     ? texts::finished(request_) + texts::counts(result_)
                         : cancelled_ ? texts::cancelled(request_) + texts::counts(result_)
                                      : texts::failed(request_, lastFailure_);
    // Lowered before the end is published, so listeners that ask anyRunning no longer count this
    // snapshot.
    --runningSnapshots;
    RunStatus end;
    // A snapshot stopped by the server's limit ends as Failed, not Interrupted; totals.interrupted
    // carries the difference.
    end.phase = complete ? RunPhase::Finished : cancelled_ ? RunPhase::Cancelled : RunPhase::Failed;
    end.folder = request_.folder;
    end.cause = complete ? QString() : lastFailure_;
    end.line = text;
    end.totals.stored = result_.stored;
    end.totals.alreadyThere = result_.alreadyThere;
    end.totals.cancelled = cancelled_;
    end.totals.interrupted = result_.interrupted;
    if (!complete) end.totals.failures << lastFailure_;
    publish(end);
    if (notifier_ && SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1)
        notifier_->deliver(app_settings::bundleName(), text);
    // Emitted last, when the job is gone and this run's fields have been read, so a slot that
    // starts the next snapshot overwrites nothing still needed.
    emit ended(complete);
}

}  // namespace mk
