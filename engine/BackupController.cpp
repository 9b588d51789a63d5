#include "engine/BackupController.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/DatedTree.h"
#include "engine/IndexPageCheck.h"
#include "engine/StatusTexts.h"
#include "engine/StoredLists.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Paths.h"
#include "platform/RunLock.h"

namespace mk {

namespace texts = status_texts;

namespace {
Alert makeAlert(const QString& message, const QString& informative,
                QStringList buttons = {QStringLiteral("OK")}) {
    Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = std::move(buttons);
    return alert;
}
}  // namespace

BackupController::BackupController(Presenter& presenter, Notifier& notifier, QObject* parent)
    : QObject(parent),
      presenter_(presenter),
      notifier_(notifier),
      accounts_(storedBackupAccountsAskingLater),
      folderList_(storedFolderList),
      writeFolderList_(writeStoredFolderList) {}

BackupController::~BackupController() { stopIndexCheck(); }

void BackupController::stopIndexCheck() {
    if (stopIndexCheck_) *stopIndexCheck_ = true;
    if (indexCheck_.joinable()) indexCheck_.join();
    stopIndexCheck_.reset();
}

void BackupController::setFolderArrayProvider(
    std::function<std::optional<QStringList>(const QString&)> provider) {
    writeFolderList_ = nullptr;
    if (!provider) {
        folderList_ = nullptr;
        return;
    }
    folderList_ = [provider =
                       std::move(provider)](const QString& address) -> std::optional<QList<FolderEntry>> {
        const std::optional<QStringList> paths = provider(address);
        if (!paths) return std::nullopt;
        return folder_reconcile::entriesOfPaths(*paths);
    };
}

bool BackupController::notificationsOn() const {
    return SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1;
}

void BackupController::logIfLogging(const QString& text) {
    if (SettingsStore::standard().boolForKey(keys::LoggingMode)) mkLog(text);
}

// Every step of a run is told here, once: to the views of this controller,
// to the process's channel (the windows and the named events), and as a
// notification when notifications are on.
void BackupController::publish(RunStatus status) {
    status.kind = RunKind::Backup;
    if (status.account.isEmpty() && job_) status.account = job_->address();
    status.line = run_status::statusLine(status).value_or(QString());
    emit this->status(status);
    RunStatusChannel::shared().publish(status);
    if (notificationsOn())
        if (const std::optional<QString> text = run_status::notification(status)) announce(*text);
}

// The last step: the run's totals go with it.
void BackupController::publishEnd(RunPhase phase, bool outcomeKept) {
    settleTotals(phase == RunPhase::Cancelled);
    RunStatus end;
    end.phase = phase;
    end.cause = phase == RunPhase::Failed ? lastFailure_ : QString();
    end.when = QDateTime::currentDateTime();
    end.outcomeKept = outcomeKept;
    end.totals = lastRun_;
    // The status line's last text is the outcome the next launch shows.
    if (const std::optional<QString> line = run_status::statusLine(end))
        recordOutcome(*line, phase == RunPhase::Finished);
    publish(end);
    emit runEnded(phase == RunPhase::Finished);
}

void BackupController::logLine(const QString& text) {
    mkLog(text);
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

void BackupController::announceRetry(const QDateTime& when) {
    RunStatus retry;
    retry.phase = RunPhase::RetryPlanned;
    retry.when = when;
    mkLog(status_texts::retryAt(when));
    publish(retry);
}

void BackupController::announce(const QString& text) { notifier_.deliver(app_settings::bundleName(), text); }

// An alert for a run the user started; for a run nobody watches, the reason
// goes to the log (and the terminal that echoes it) instead.
void BackupController::tell(const Alert& alert, const QString& reason) {
    if (trigger_ == BackupTrigger::User) {
        presenter_.runModal(alert);
        return;
    }
    logLine(reason);
}

void BackupController::getBackUpNow(BackupTrigger trigger) {
    switch (state_) {
        case State::Idle:
            start(trigger);
            return;
        case State::Running:
            if (trigger == BackupTrigger::User) {
                askToCancel();
            } else {
                logLine(QStringLiteral("A backup is already running; the one started now is skipped"));
            }
            return;
        case State::Cancelling:
            // The cancelled run is still winding down; a second run now would share its state.
            mkLog(QStringLiteral("A backup is being cancelled; start the next one in a few seconds"));
            return;
    }
}

void BackupController::start(BackupTrigger trigger) {
    trigger_ = trigger;
    lastFailure_.clear();
    foundBackupRunning_ = false;
    tally_.start(QString());
    interrupted_ = false;
    SettingsStore& settings = SettingsStore::standard();
    hostName_ = app_settings::imapHost();
    settings.synchronize();
    accountArray_ = accounts_ ? accounts_() : QList<BackupAccount>();
    if (accountArray_.isEmpty()) {
        const QString reason = QStringLiteral("Backup stopped: there is no account to back up");
        tell(makeAlert(QStringLiteral("You must add an account for backup "),
                       QStringLiteral("No account has been added.")),
             reason);
        lastFailure_ = reason;
        publishEnd(RunPhase::Failed, /*outcomeKept=*/true);
        return;
    }
    const quint64 run = ++runId_;
    state_ = State::Running;
    const std::optional<QString> folder = backupFolder();
    if (run != runId_ || state_ != State::Running) return;
    if (!folder) return;  // ended as failed, with its reason
    backupFolder_ = *folder;
    tally_.setBackupFolder(backupFolder_);

    lock_ = RunLock::tryAcquire();
    if (!*lock_) {
        const QString busy = lock_->reason();
        lock_.reset();
        foundBackupRunning_ = busy == RunLock::alreadyRunningText();
        if (trigger_ == BackupTrigger::User)
            presenter_.runModal(makeAlert(QStringLiteral("Backup Error"), busy));
        // The other backup is the last one: its outcome is not overwritten by one that never ran.
        endFailed(busy, Outcome::Keep);
        return;
    }
    lastAccountPassedOver_ = false;
    publish(RunStatus());
    accountIndex_ = -1;
    checkIndex();
}

// A damaged index would stop every backup: it is set aside and rebuilt from
// the backup folder, and the run goes on with the rebuilt one.
void BackupController::checkIndex() {
    stopIndexCheck();  // a cancelled run's check is over before this one's begins
    const QString indexPath = SharedIndex::shared().storePath();
    // An index as the last good run left it, checked within the week, needs
    // no look before the run: the first connection starts at once.
    if (!index_page_check::due(indexPath)) {
        nextAccount();
        return;
    }
    QStringList addresses;
    for (const BackupAccount& account : std::as_const(accountArray_)) addresses << account.address;
    auto stop = std::make_shared<std::atomic_bool>(false);
    stopIndexCheck_ = stop;
    indexCheck_ = std::thread([this, run = runId_, indexPath, folder = backupFolder_, addresses, stop] {
        const index_repair::Repair repair =
            index_repair::repairIfDamaged(indexPath, folder, addresses, *stop);
        QMetaObject::invokeMethod(
            this,
            [this, run, repair] {
                if (run == runId_ && state_ == State::Running) indexChecked(repair);
            },
            Qt::QueuedConnection);
    });
}

void BackupController::indexChecked(const index_repair::Repair& repair) {
    if (indexCheck_.joinable()) indexCheck_.join();
    if (!repair.error.isEmpty()) {
        endFailed(QStringLiteral("Backup stopped: %1").arg(repair.error));
        return;
    }
    if (repair.repaired()) {
        const quint64 run = runId_;
        const QString notice = index_repair::rebuiltNotice(repair);
        mkLog(notice);
        tally_.note(notice);
        RunStatus note;
        note.phase = RunPhase::Note;
        note.cause = notice;
        publish(note);
        // Told once, wherever the user looks: an alert for a run the user
        // started, a notification otherwise.
        if (trigger_ == BackupTrigger::User)
            presenter_.runModal(makeAlert(QStringLiteral("The message index was rebuilt"), notice));
        else
            announce(notice);
        if (run != runId_ || state_ != State::Running) return;
    }
    nextAccount();
}

// The folder the run backs up into, asked for when none is stored and the
// user is there to answer. Nothing when the run had to end.
std::optional<QString> BackupController::backupFolder() {
    namespace bl = backup_locations;
    const quint64 run = runId_;
    logIfLogging(SettingsStore::standard().stringForKey(keys::LastBackUpTime));
    const bl::RunFolder folder = bl::chooseForRun();
    if (folder.outcome == bl::RunFolder::Outcome::NoneStored) {
        if (trigger_ == BackupTrigger::Unattended) {
            endFailed(QStringLiteral("Backup stopped: %1").arg(folder.reason()));
            return std::nullopt;
        }
        const AlertAnswer answer = presenter_.runModal(
            makeAlert(QStringLiteral("You must set backup folder "),
                      QStringLiteral("Press OK to select backup folder or Cancel to stop backup "),
                      {QStringLiteral("OK"), QStringLiteral("Cancel")}));
        if (run != runId_ || state_ != State::Running) return std::nullopt;
        if (answer.response != kAlertFirstButtonReturn) {
            endFailed(QStringLiteral("Backup stopped: no backup folder was set"));
            return std::nullopt;
        }
        const std::optional<QString> chosen =
            presenter_.chooseFolder(QStringLiteral("Choose a backup folder"), QDir::homePath());
        if (run != runId_ || state_ != State::Running) return std::nullopt;
        if (!chosen) {
            endFailed(QStringLiteral("Backup stopped: no backup folder was chosen"));
            return std::nullopt;
        }
        const BackupLocation entry = bl::makeBackupLocation(*chosen);
        bl::saveBackupLocations({entry});
        const QString path = entry.value(QStringLiteral("FilePath")).toString();
        SettingsStore::standard().setString(keys::BackUpFilePath, path);
        EventBus::defaultCenter().post(events::BookMarkSave);
        return path;
    }
    if (!folder.opened()) {
        // An absent folder is usually a disk that is not plugged in: never made anew in its place.
        endFailed(QStringLiteral("Backup stopped: %1").arg(folder.reason()));
        return std::nullopt;
    }
    return folder.path;
}

void BackupController::nextAccount() {
    const quint64 run = runId_;
    while (++accountIndex_ < accountArray_.size()) {
        const BackupAccount& account = accountArray_.at(accountIndex_);
        if (account.status) {
            lastAccountPassedOver_ = false;
            startAccount(account);
            return;
        }
        const QString passedOver =
            QStringLiteral("%1 was not backed up: its last sign-in check failed").arg(account.address);
        // Not the run's failure by itself: a later account may still end it well.
        tally_.failure(passedOver);
        // Its own cause, not a guess at the server's: the account was not asked.
        tell(makeAlert(QStringLiteral("Backup Error"), texts::passedOver(account.address)), passedOver);
        if (run != runId_ || state_ != State::Running) return;
        RunStatus skipped;
        skipped.phase = RunPhase::AccountSkipped;
        skipped.account = account.address;
        skipped.cause = passedOver;
        publish(skipped);
        lastAccountPassedOver_ = true;
    }
    if (!lastFailure_.isEmpty() || lastAccountPassedOver_)
        endFailed(QString());  // each cause is already in the log
    else if (interrupted_)
        endInterrupted();
    else
        endOfRunBookkeeping();
}

void BackupController::startAccount(const BackupAccount& account) {
    const std::optional<QList<FolderEntry>> stored =
        folderList_ ? folderList_(account.address) : std::nullopt;
    if (stored && stored->isEmpty()) {
        nextAccount();  // an account with no folders is passed over
        return;
    }
    CopyRequest request = datedTreeRequest(hostName_, account, std::nullopt, backupFolder_);
    // The run follows the server's folders: the stored list is compared with them first.
    request.storedList = stored;
    // A backup lists what changed since the last one; every few days it lists all again.
    request.listing = CopyRequest::Listing::Changes;
    request.wholeListingDays = int(SettingsStore::standard().integerForKey(keys::FullListingDays));
    if (retryPauses_) request.retryPauses = *retryPauses_;
    paths::ensureDir(SharedIndex::shared().documentsDir());
    job_ = std::make_unique<CopyJob>(request);
    folderShown_ = false;
    RunStatus connecting;
    connecting.phase = RunPhase::Connecting;
    publish(connecting);
    connect(job_.get(), &CopyJob::foldersReconciled, this, &BackupController::foldersReconciled);
    connect(job_.get(), &CopyJob::folderListed, this, &BackupController::folderListed);
    connect(job_.get(), &CopyJob::progress, this, &BackupController::progress);
    connect(job_.get(), &CopyJob::failure, this, &BackupController::jobFailure);
    connect(job_.get(), &CopyJob::retrying, this, &BackupController::jobRetrying);
    // Queued, so the job is never destroyed inside its own signal; an end
    // that arrives after its run was cancelled or failed is recognised.
    connect(
        job_.get(), &CopyJob::finished, this,
        [this, run = runId_, account = accountIndex_](const CopyResult& result) {
            if (run == runId_ && account == accountIndex_) jobFinished(result);
        },
        Qt::QueuedConnection);
    job_->start();
}

// The server's folders changed since the list was stored: new folders are
// backed up in this run, gone ones are passed over (their files stay), and
// the list is kept up to date for the next run and the snapshot browser.
void BackupController::foldersReconciled(const FolderReconciliation& reconciliation) {
    if (!job_) return;
    const QString address = job_->address();
    const CopyResult& sofar = job_->result();
    for (const CopyResult::GoneFolder& gone : sofar.foldersGone) {
        const QString line = run_report::goneText(address, gone.folder, gone.records);
        mkLog(line);
        tally_.note(line);
    }
    for (const QString& folder : sofar.foldersAdded)
        mkLog(QStringLiteral("New on the server: %1 %2; it is backed up from this run on")
                  .arg(address, folder));
    for (const QString& folder : sofar.foldersBack)
        mkLog(QStringLiteral("Back on the server: %1 %2; it is backed up again").arg(address, folder));
    if (reconciliation.changed && writeFolderList_ && !writeFolderList_(address, reconciliation.list))
        mkLog(
            QStringLiteral("The folder list of %1 was not updated; this backup follows the server's folders")
                .arg(address));
    if (reconciliation.changed) EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

void BackupController::folderListed(qsizetype folderIndex, const QString& folder, qint64 messages) {
    listed_ = RunStatus();
    listed_.phase = RunPhase::FolderListed;
    listed_.folder = folder;
    listed_.folderIndex = folderIndex;
    listed_.folderTotal = messages;
    folderShown_ = false;
    if (job_) tally_.folderListed(job_->address(), job_->result());
    publish(listed_);
}

void BackupController::progress(const CopyProgress& p) {
    if (job_)
        if (const std::optional<RunStatus> shown = tally_.progress(job_->address(), p, job_->result()))
            publish(*shown);
    // A view may have cancelled the run meanwhile.
    if (state_ != State::Running || p.done == 0 || folderShown_) return;
    // Once per folder: what it says stays the same for all of its messages.
    folderShown_ = true;
    RunStatus started = listed_;
    started.phase = RunPhase::FolderStarted;
    logIfLogging(texts::processing(started.folderTotal, started.folder));
    publish(started);
}

void BackupController::jobFailure(const QString& cause) {
    if (lastFailure_.isEmpty()) lastFailure_ = cause;
    tally_.failure(cause);
    logLine(cause);
}

// Shown where the progress is, until the folder's progress comes back.
void BackupController::jobRetrying(const QString& cause, std::chrono::milliseconds pause) {
    RunStatus note;
    note.phase = RunPhase::Note;
    note.folder = listed_.folder;
    note.cause = texts::tryingAgain(cause, pause);
    folderShown_ = false;
    publish(note);
}

void BackupController::jobFinished(const CopyResult& result) {
    if (state_ != State::Running || !job_) return;
    for (const QString& alert : result.alerts)
        tell(makeAlert(QStringLiteral("Message from the mail server"), alert),
             QStringLiteral("The mail server of %1 says: %2").arg(job_->address(), alert));
    if (result.recorded)
        mkLog(QStringLiteral("%1: %2 stored, %3 already there, %4 index record(s) repaired")
                  .arg(job_->address())
                  .arg(result.stored)
                  .arg(result.alreadyThere)
                  .arg(result.recorded));
    if (result.interrupted) {
        interrupted_ = true;
        mkLog(QStringLiteral("%1: %2 stored before the server's daily limit stopped the backup")
                  .arg(job_->address())
                  .arg(result.stored));
    }
    if (!result.complete() && !(result.interrupted && result.failed == 0) && lastFailure_.isEmpty())
        lastFailure_ =
            QStringLiteral("%1 message(s) of %2 were not backed up").arg(result.failed).arg(job_->address());
    tally_.jobFinished(result);
    job_.reset();
    nextAccount();
}

void BackupController::endOfRunBookkeeping() { returnToStartState(RunPhase::Finished); }

// Every way a run can fail ends here, so a failure is never left looking
// like the last good backup: the failure text is shown, posted and stored.
void BackupController::endFailed(const QString& reason, Outcome outcome) {
    if (!reason.isEmpty()) {
        if (lastFailure_.isEmpty()) lastFailure_ = reason;
        logLine(reason);
    }
    // A run that ends on a passed-over account has that account as its cause.
    if (lastFailure_.isEmpty()) lastFailure_ = tally_.firstFailure();
    if (job_) tally_.jobFinished(job_->result());
    if (job_) job_->cancel();
    job_.reset();
    returnToStartState(RunPhase::Failed, outcome == Outcome::Keep);
}

// Not a failure: nothing is wrong, Gmail serves the account again later and
// the next run downloads only what this one did not.
void BackupController::endInterrupted() {
    logLine(texts::LimitReached);
    returnToStartState(RunPhase::Interrupted);
}

// The one place the last run's outcome is stored (see publishEnd).
void BackupController::recordOutcome(const QString& text, bool on) {
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(keys::BackUpStatus, on ? 1 : 0);
    settings.setString(keys::LastBackUpTime, text);
}

void BackupController::returnToStartState(RunPhase end, bool outcomeKept) {
    index_page_check::runEnded(SharedIndex::shared().storePath(), end == RunPhase::Finished);
    state_ = State::Idle;
    lock_.reset();
    publishEnd(end, outcomeKept);
}

void BackupController::askToCancel() {
    const quint64 run = runId_;
    Alert question = makeAlert(QStringLiteral("Cancel the backup?"),
                               QStringLiteral("Are you sure you want to cancel the backup?"),
                               {QStringLiteral("Yes"), QStringLiteral("Cancel")});
    question.style = AlertStyle::Warning;
    const AlertAnswer answer = presenter_.runModal(question);
    // The run may have ended while the question was open.
    if (run != runId_ || state_ != State::Running || answer.response != kAlertFirstButtonReturn) return;
    beginCancel(QStringLiteral("Backup cancelled by the user"));
    QTimer::singleShot(cancelDelay_, this, [this, run] {
        if (run == runId_ && state_ == State::Cancelling) cancelBackup();
    });
}

void BackupController::cancelNow(const QString& why) {
    if (state_ == State::Idle) return;
    if (state_ == State::Running)
        beginCancel(why);
    else
        mkLog(why);
    cancelBackup();
}

// The job stops between messages: what the writer has in hand is finished
// with its records, nothing more is started.
void BackupController::beginCancel(const QString& why) {
    if (stopIndexCheck_) *stopIndexCheck_ = true;
    RunStatus cancelling;
    cancelling.phase = RunPhase::Cancelling;
    if (job_) tally_.jobFinished(job_->result());
    if (job_) job_->cancel();
    job_.reset();
    lock_.reset();
    state_ = State::Cancelling;
    mkLog(why);
    publish(cancelling);
}

void BackupController::cancelBackup() {
    state_ = State::Idle;
    lastFailure_ = QStringLiteral("Backup cancelled");
    publishEnd(RunPhase::Cancelled);
}

// What the run did, kept for whoever reports its end (a terminal's summary).
void BackupController::settleTotals(bool cancelled) {
    if (!cancelled) tally_.failure(lastFailure_);
    lastRun_ = tally_.finish(cancelled);
    lastRunCancelled_ = cancelled;
}

}  // namespace mk
