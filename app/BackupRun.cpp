/*
 * Backs up the mail of several IMAP accounts into a folder tree, one account and one folder at a
 * time, skipping messages whose file is already there. From getBackUpNow() a run passes through
 * account setup, listing, planning and per-message processing, then moves to the next folder or
 * account. Server answers arrive as callbacks, so the position is kept in accountIndex,
 * folderCount and messageCount between them. Callbacks compare runId_ and state_ before touching
 * that position, which keeps late answers of an ended run out of the next one. A run ends as a
 * success, a failure or a cancel, and runEnded reports which way it went.
 */
#include "app/BackupRun.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include "app/BackupTree.h"
#include "app/StatusTexts.h"
#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Presenter.h"

namespace mk {

namespace texts = status_texts;

namespace {
void post(const QString& name, const QVariant& payload = QVariant()) { EventBus::defaultCenter().post(name, payload); }
void postAction(const QString& name, const QString& action) { post(name, EventBus::actionPayload(action)); }
}  // namespace

BackupRun::BackupRun(BackupStatusView& view, Presenter& presenter, Notifier& notifier, QObject* parent)
    : QObject(parent), view_(view), presenter_(presenter), notifier_(notifier) {}

BackupRun::~BackupRun() = default;

bool BackupRun::notificationsOn() const {
    return SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1;
}

// The setting is read on each call, so switching logging mode during a run takes effect at the
// next message.
void BackupRun::logIfLogging(const QString& text) {
    if (SettingsStore::standard().boolForKey(keys::LoggingMode)) mkLog(text);
}

// With postIt false the view alone changes; with it true, observers of BackupStatusChange get the
// same title.
void BackupRun::setStatus(const QString& title, bool postIt) {
    view_.setStatusTitle(title);
    if (postIt) postAction(events::BackupStatusChange, title);
}

// Delivers whatever the notification setting is; callers test notificationsOn() first.
void BackupRun::announce(const QString& text) {
    backUpStatus = text;
    notifier_.deliver(app_settings::bundleName(), backUpStatus);
}

// Successes are remembered for the run and failures are not, so a folder that could not be created
// is tried again on the next call. This makes the check cheap enough to repeat for every message,
// but a folder deleted during the run goes unnoticed here until start() clears the set.
bool BackupRun::ensureDir(const QString& dir) {
    if (knownDirs_.contains(dir)) return true;
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) return false;
    knownDirs_.insert(dir);
    return true;
}

// One command both starts and cancels: what it does depends on the state the previous run is in.
void BackupRun::getBackUpNow() {
    view_.setStatusOn(false);
    switch (state_) {
        case State::Idle: start(); return;
        case State::Running: askToCancel(); return;
        case State::Cancelling:
            // The cancelled run is still winding down; a second run now would share its state.
            mkLog(QStringLiteral("A backup is being cancelled; start the next one in a few seconds"));
            return;
    }
}

void BackupRun::start() {
    SettingsStore& settings = SettingsStore::standard();
    hostName = settings.stringForKey(keys::HostName);
    settings.synchronize();
    // The account list is fetched once here and indexed by accountIndex for the whole run. Without
    // an accounts_ callback it is empty, which ends the start before state_ changes, so no
    // runEnded follows.
    accountArray = accounts_ ? accounts_() : QList<BackupAccount>();
    if (accountArray.isEmpty()) {
        Alert alert;
        alert.messageText = QStringLiteral("You must add an account for backup ");
        alert.informativeText = QStringLiteral("There is no any account added.");
        presenter_.runModal(alert);
        return;
    }
    state_ = State::Running;
    // Callbacks capture this number. If one from run 4 arrives after run 5 has started, state_ is
    // Running again and only the comparison 4 != 5 turns it away.
    ++runId_;
    failures_ = 0;
    // Both caches describe the disk as the last run saw it. Folders may have been removed or
    // filled since, so they are read afresh.
    knownDirs_.clear();
    directoryNames_.clear();
    lastAccountPassedOverWithFailure_ = false;
    postAction(events::ToolBarStatusChnage, QStringLiteral("start"));
    postAction(events::ToolBarEnableChange, QStringLiteral("disable"));
    accountIndex = 0;
    saveForMoreThanOneAccount();
}

void BackupRun::saveForMoreThanOneAccount() {
    const quint64 run = runId_;
    const BackupAccount account = accountArray.at(accountIndex);
    if (!account.status) {
        Alert alert;
        alert.messageText = QStringLiteral("Backup Error");
        alert.informativeText = texts::ImapRefusal;
        presenter_.runModal(alert);
        // The dialog can outlast the run, for example when the user cancels meanwhile; going on
        // would then move a run that is no longer active.
        if (run != runId_ || state_ != State::Running) return;
        setStatus(texts::Unsuccessful, true);
        // Tells nextAccount() that the list ended on a refused account. An account that is taken
        // up later resets it.
        lastAccountPassedOverWithFailure_ = true;
        nextAccount();
        return;
    }
    lastAccountPassedOverWithFailure_ = false;
    // Listings are keyed by folder position alone, so those of the previous account would be
    // mistaken for this account's folders.
    forgetListings();
    session1 = std::make_unique<mail::ImapAsyncSession>();
    session1->setHostname(hostName);
    // Port 993 is IMAP with TLS from the first byte, which is why the connection type below is TLS
    // and not an upgrade of a plain connection.
    session1->setPort(993);
    session1->setUsername(account.address);
    session1->setPassword(account.password);
    session1->setConnectionType(mail::ConnectionType::TLS);
    // On false the run has already been ended or has been overtaken, so there is nothing left to
    // clean up here.
    if (!openBackupFolder(account.address)) return;
    arrTitle = folderArray_ ? folderArray_(account.address) : QStringList();
    folderCount = 0;
    messageCount = 0;
    if (arrTitle.isEmpty()) {
        nextAccount();
        return;
    }
    numberOfFolders(0);
}

// Sets backupFilePath to the account's root in the backup tree; false when
// the run had to end.
bool BackupRun::openBackupFolder(const QString& address) {
    namespace bl = backup_locations;
    const quint64 run = runId_;
    const QList<BackupLocation> locations = bl::getSavedBookmarkForSnapshot();
    logIfLogging(view_.statusTitle());
    if (locations.isEmpty()) {
        Alert question;
        question.messageText = QStringLiteral("You must set backup folder ");
        question.informativeText = QStringLiteral("Press OK to select backup folder or Cancel to stop backup ");
        question.buttons = QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")};
        const AlertAnswer answer = presenter_.runModal(question);
        // Checked after both dialogs: if the run was cancelled meanwhile, the cancel path does the
        // reporting, and calling endFailed() as well would end it twice.
        if (run != runId_ || state_ != State::Running) return false;
        if (answer.response != kAlertFirstButtonReturn) {
            endFailed(QStringLiteral("Backup stopped: no backup folder was set"));
            return false;
        }
        const std::optional<QString> folder = presenter_.chooseFolder(QStringLiteral("Choose a backup folder"), QDir::homePath());
        if (run != runId_ || state_ != State::Running) return false;
        if (!folder) {
            endFailed(QStringLiteral("Backup stopped: no backup folder was chosen"));
            return false;
        }
        const BackupLocation entry = bl::makeBackupLocation(*folder);
        bl::saveBackupLocations({entry});
        backupFilePath = entry.value(QStringLiteral("FilePath")).toString();
        SettingsStore::standard().setString(keys::BackUpFilePath, backupFilePath);
        post(events::BookMarkSave);
    } else {
        std::optional<BackupLocation> current = bl::currentBackupLocation(locations);
        if (!current) {
            // No folder is marked current (the setting was lost): the newest one the user chose is the best guess.
            current = locations.last();
            SettingsStore::standard().setString(keys::BackUpFilePath, current->value(QStringLiteral("FilePath")).toString());
            mkLog(QStringLiteral("No current backup folder was set; using %1").arg(current->value(QStringLiteral("FilePath")).toString()));
        }
        const std::optional<QString> folder = bl::openBackupLocation(*current);
        if (!folder) {
            endFailed(QStringLiteral("Backup stopped: the backup folder %1 cannot be opened")
                          .arg(current->value(QStringLiteral("FilePath")).toString()));
            return false;
        }
        backupFilePath = *folder;
    }
    // The base path was set afresh above, so the root of a second account is built from the chosen
    // folder and does not nest inside the first account's root.
    backupFilePath = backup_tree::accountRoot(backupFilePath, address);
    if (!ensureDir(backupFilePath)) {
        endFailed(QStringLiteral("Backup stopped: the folder %1 cannot be created").arg(backupFilePath));
        return false;
    }
    return true;
}

// Moves on to the next account, or closes the run after the last one. Counted failures take
// precedence: three accounts with 2 failures between them end as one failed run naming 2, even if
// the last account went through completely.
void BackupRun::nextAccount() {
    ++accountIndex;
    if (accountIndex < accountArray.size()) {
        saveForMoreThanOneAccount();
        return;
    }
    if (failures_ > 0) {
        endFailed(QStringLiteral("Backup finished with %1 folder(s) or message(s) not backed up").arg(failures_));
    } else if (lastAccountPassedOverWithFailure_) {
        // The refusal was already shown in a dialog, so the empty reason skips the log entry while
        // the run is still stored as failed.
        endFailed(QString());
    } else {
        endOfRunBookkeeping();
    }
}

void BackupRun::finishAccount() { nextAccount(); }

// Lists the folder at `position`. The next folders' listings are started
// ahead on the session's other connections, so the server lists them while
// this one is being planned and downloaded; results are still taken in order.
// What a month folder holds, read once per run: the same folders come up in
// every listing of an account, and the run itself is the only writer.
const QSet<QString>& BackupRun::namesInDirectory(const QString& directory) {
    // The cached set stays true only because processMessage() adds each name it writes; any other
    // code that writes into the tree during a run has to do the same.
    auto it = directoryNames_.find(directory);
    if (it == directoryNames_.end()) it = directoryNames_.insert(directory, backup_tree::namesIn(directory));
    return *it;
}

// Callers pass folderCount as the position. When the listing is already in, it is taken at once;
// otherwise waitingForListing_ is set and the callback in startListing() resumes the run. Past the
// last folder the account is finished.
void BackupRun::numberOfFolders(qint64 position) {
    if (folderCount >= arrTitle.size()) {
        finishAccount();
        return;
    }
    for (qint64 ahead = position; ahead <= position + kListingsAhead && ahead < arrTitle.size(); ++ahead)
        startListing(ahead);
    // Looked up after the loop, because starting listings inserts entries; the loop's first step
    // guarantees that this one exists.
    const auto it = listings_.find(position);
    if (it->done) {
        takeListing(position);
    } else {
        waitingForListing_ = true;
    }
}

void BackupRun::startListing(qint64 position) {
    // The look-ahead ranges of neighbouring folders overlap, so most positions come up repeatedly;
    // this keeps each to one request.
    if (listings_.contains(position)) return;
    const quint64 run = runId_;
    Listing& listing = listings_[position];
    listing.op = session1->fetchMessagesByUIDOperation(arrTitle.at(position));
    listing.op->start(this, [this, run, position](const mail::ImapError& error,
                                                  const mail::MessageListing& result) {
        if (run != runId_ || state_ != State::Running) return;
        // Found again by position instead of through a kept reference, since forgetListings() may
        // have dropped the entry in the meantime.
        const auto it = listings_.find(position);
        if (it == listings_.end()) return;
        it->done = true;
        it->error = error;
        it->result = result.messages;
        // A listing that arrives early is just stored. If the run waits for folder 2 and folder 3
        // answers first, folder 3 stays in listings_ until folderCount reaches it.
        if (waitingForListing_ && position == folderCount) {
            waitingForListing_ = false;
            takeListing(position);
        }
    });
}

void BackupRun::takeListing(qint64 position) {
    // The entry is moved out first because listed() may go on to later folders and change
    // listings_ while it still uses this error and these messages.
    Listing listing = listings_.take(position);
    listed(runId_, listing.error, listing.result);
}

void BackupRun::forgetListings() {
    listings_.clear();
    waitingForListing_ = false;
}

// Takes one folder's listing and either plans its messages or steps to the next folder. A listing
// error costs that folder alone, whereas a failed download in downloadsDone() ends the run.
void BackupRun::listed(quint64 run, const mail::ImapError& error, const QList<mail::ImapMessage>& result) {
    if (run != runId_ || state_ != State::Running) return;
    if (error) {
        // Skipped so the rest of the account is still backed up, but the run will not claim success.
        mkLog(QStringLiteral("Folder %1 of %2 could not be listed: %3")
                  .arg(arrTitle.at(folderCount), session1->username(), error.text));
        post(events::TranactionLogUpdated);
        ++failures_;
        ++folderCount;
        numberOfFolders(folderCount);
        return;
    }
    messages = result;
    if (messages.isEmpty()) {
        ++folderCount;
        messageCount = 0;
        numberOfFolders(folderCount);
        return;
    }
    // folderCount restarts at 0 for each account, so this can be announced once per account, and
    // it depends on the account's first folder holding messages.
    if (notificationsOn() && folderCount == 0 && messageCount == 0) announce(texts::BackupStarted);
    plan();
}

// Decides each message's file from the listing and downloads only the
// messages whose file is not there yet, in batches.
void BackupRun::plan() {
    plan_.clear();
    plan_.reserve(messages.size());
    downloadOrder_.clear();
    nextDownload_ = 0;
    // Title and payload are the same for every message of the folder, so they are built once here
    // and reused by processMessage().
    processingTitle_ = texts::processing(messages.size(), arrTitle.at(folderCount));
    processingPayload_ = EventBus::actionPayload(processingTitle_);
    QSet<QString> planned;
    planned.reserve(messages.size());
    // A few hundred month folders at most, shared by thousands of messages: each is
    // read once instead of testing every file on its own.
    QHash<int, QString> monthDirectories;
    QList<mail::ContentRequest> requests;
    backup_tree::prepareLocalDays();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const mail::ImapMessage& m = messages.at(i);
        Planned p;
        p.day = backup_tree::filingDay(m.date, m.internalDate);
        if (m.messageID.isEmpty()) {
            // The path stays empty until processMessage() has the bytes. Such a message is
            // therefore downloaded on every run, and whether it is already stored is found out
            // afterwards.
            p.download = true;  // named after its bytes, so they are needed first
        } else {
            // Year and month form one key: March 2024 gives 2024 * 100 + 3 = 202403. An empty
            // value means that the month has not come up in this folder yet.
            QString& directory = monthDirectories[p.day.year * 100 + p.day.month];
            if (directory.isEmpty()) directory = backup_tree::messageDirectory(backupFilePath, p.day);
            const QString name = backup_tree::messageFileName(p.day, m.messageID);
            p.directory = directory;
            p.path = p.directory + QLatin1Char('/') + name;
            // Two tests avoid a download: the file is on disk already, or an earlier message of
            // this same listing has the same path. With two copies of one message in a folder, the
            // first is fetched and the second passes through without bytes.
            p.download = !planned.contains(p.path) && !namesInDirectory(directory).contains(name);
            planned.insert(p.path);
        }
        if (p.download) {
            // downloadOrder_ and requests grow together, so the k-th request belongs to the
            // message at downloadOrder_[k]. received() relies on this to match answers to
            // messages.
            downloadOrder_.append(i);
            requests.append({m.uid, m.size});
        }
        plan_.append(p);
    }
    if (downloadOrder_.isEmpty()) {
        // With every file present the folder is processed right here. A folder that cannot be
        // created ends the run inside this call, hence the state check before going on.
        processUpTo(messages.size());
        if (state_ == State::Running) folderDone();
        return;
    }
    const quint64 run = runId_;
    contentOp = session1->fetchMessagesContentOperation(arrTitle.at(folderCount), requests);
    contentOp->setMessageHandler([this, run](quint32 uid, const QByteArray& bytes, bool missing) {
        received(run, uid, bytes, missing);
    });
    contentOp->start(this, [this, run](const mail::ImapError& error, const mail::Unit&) { downloadsDone(run, error); });
    // Messages ahead of the first download need no bytes and are processed now. Of five messages
    // with downloads at 1 and 3, this handles 0; received() then handles 1 and 2, and after that 3
    // and 4, so progress runs in listing order.
    processUpTo(downloadOrder_.first());
}

// Processes the messages before `end` that need no bytes. processMessage() either advances
// messageCount or ends the run, so the loop cannot stand still, and the run is tested each time
// round.
void BackupRun::processUpTo(qsizetype end) {
    const quint64 run = runId_;
    while (messageCount < end && run == runId_ && state_ == State::Running) processMessage(messageCount, nullptr);
}

// Answers are expected in the order of the requests. Each call takes the next entry of
// downloadOrder_, processes that message, then runs on through the stored messages up to the next
// download or the end of the folder.
void BackupRun::received(quint64 run, quint32 uid, const QByteArray& bytes, bool missing) {
    if (run != runId_ || state_ != State::Running || nextDownload_ >= downloadOrder_.size()) return;
    const qsizetype index = downloadOrder_.at(nextDownload_++);
    // Bytes of another message must not be filed under this one's path, so a mismatch counts as a
    // failure and the message is stepped over below.
    if (messages.at(index).uid != uid) {
        mkLog(QStringLiteral("Unexpected message UID %1 (wanted %2); skipped").arg(uid).arg(messages.at(index).uid));
        ++failures_;
    }
    processUpTo(index);
    if (run != runId_ || state_ != State::Running) return;
    if (missing || messages.at(index).uid != uid) {
        // Deleted on the server since the listing: nothing left to back up.
        if (missing) mkLog(QStringLiteral("Message UID %1 of %2 is no longer on the server").arg(uid).arg(arrTitle.at(folderCount)));
        // processMessage() is not called for this message, so the position is advanced by hand;
        // otherwise processUpTo() would take it up again without bytes. A message gone from the
        // server does not count as a failure.
        messageCount = index + 1;
    } else {
        processMessage(index, &bytes);
    }
    if (run != runId_ || state_ != State::Running) return;
    processUpTo(nextDownload_ < downloadOrder_.size() ? downloadOrder_.at(nextDownload_) : messages.size());
}

void BackupRun::downloadsDone(quint64 run, const mail::ImapError& error) {
    if (run != runId_ || state_ != State::Running) return;
    if (error) {
        Alert alert;
        alert.messageText = QStringLiteral("Backup Error");
        alert.informativeText = texts::ImapRefusal;
        presenter_.runModal(alert);
        if (run != runId_ || state_ != State::Running) return;
        ++failures_;
        endFailed(QStringLiteral("Messages of %1 could not be downloaded: %2").arg(arrTitle.at(folderCount), error.text));
        return;
    }
    // After the last download received() has normally gone to the end already, which makes this a
    // no-op before the folder is closed.
    processUpTo(messages.size());
    if (run == runId_ && state_ == State::Running) folderDone();
}

// The steps every message of a listing goes through, whether its bytes were
// downloaded (`bytes`) or its file was already in the tree.
void BackupRun::processMessage(qsizetype index, const QByteArray* bytes) {
    if (!ensureDir(backupFilePath)) {
        endFailed(QStringLiteral("Backup stopped: the folder %1 cannot be created").arg(backupFilePath));
        return;
    }
    static const QVariant enable = EventBus::actionPayload(QStringLiteral("enable"));
    // start() disabled the toolbar button; the first processed message makes it usable again, now
    // for cancelling.
    post(events::ToolBarEnableChange, enable);
    const mail::ImapMessage& m = messages.at(index);
    Planned& p = plan_[index];
    QString messageId = m.messageID;
    // The name comes from the content, so the same bytes filed under the same day lead to the same
    // path and are recognised as stored further down.
    if (p.path.isEmpty() && bytes) {
        messageId = backup_tree::contentDerivedId(*bytes);
        p.directory = backup_tree::messageDirectory(backupFilePath, p.day);
        p.path = p.directory + QLatin1Char('/') + backup_tree::messageFileName(p.day, messageId);
    }
    year = backup_tree::yearText(p.day);
    month = backup_tree::monthText(p.day);
    if (!p.directory.isEmpty() && !ensureDir(p.directory)) {
        ++failures_;
        endFailed(QStringLiteral("Backup stopped: the folder %1 cannot be created").arg(p.directory));
        return;
    }
    const QString folder = arrTitle.at(folderCount);
    view_.setStatusTitle(processingTitle_);
    post(events::BackupStatusChange, processingPayload_);
    logIfLogging(processingTitle_);
    post(events::TranactionLogUpdated);
    view_.setBackupCommandTitle(texts::CancelBackup);
    logIfLogging(view_.statusTitle());
    view_.showProgress(index + 1, messages.size(), folder);
    // Set before the early return, so messages already stored also advance the position and the
    // progress display.
    messageCount = index + 1;
    // The disk is asked again although plan() looked: a path derived from content was not known
    // then.
    if (!bytes || p.path.isEmpty() || QFileInfo::exists(p.path)) return;  // already backed up

    logIfLogging(view_.statusTitle());
    QString error;
    switch (writeNewFileAtomically(p.path, *bytes, &error)) {
        case NewFileResult::Written: {
            // Keeps the cached names in step with the disk, so the same message listed in a later
            // folder is not downloaded again. The slash after the directory is dropped. A
            // directory not read yet needs no entry, as reading it later will find the file.
            if (auto names = directoryNames_.find(p.directory); names != directoryNames_.end())
                names->insert(p.path.mid(p.directory.size() + 1));
            // Indexed only once the file is complete under its final name.
            CoreDataModel& model = CoreDataModel::sharedIntance();
            ManagedObjectContext* context = model.managedObjectContext();
            context->insertFolderInfo({session1->username(), folder, messageId, m.flags});
            model.saveContext(context);
            break;
        }
        // The file appeared after the check above; it is kept as it is, and counts neither as a
        // failure nor as a new index entry.
        case NewFileResult::AlreadyExists: break;
        case NewFileResult::Failed:
            mkLog(QStringLiteral("Message %1 of %2 could not be stored: %3").arg(messageId, folder, error));
            post(events::TranactionLogUpdated);
            // One message that cannot be written does not stop the run, but the count makes
            // nextAccount() end it as failed.
            ++failures_;
            break;
    }
}

void BackupRun::folderDone() {
    messageCount = 0;
    ++folderCount;
    numberOfFolders(folderCount);
}

void BackupRun::endOfRunBookkeeping() {
    const QString text = texts::lastBackup(QDateTime::currentDateTime());
    view_.setStatusOn(true);
    view_.setStatusTitle(text);
    if (notificationsOn()) {
        announce(texts::BackupSuccessful);
        postAction(events::BackupStatusChange, texts::BackupSuccessful);
    }
    SettingsStore& settings = SettingsStore::standard();
    // AppDelegate::restoreStatusLine() reads these two settings at launch: the text becomes the
    // status line and the value 1 its check mark.
    settings.setInteger(keys::BackUpStatus, 1);
    settings.setString(keys::LastBackUpTime, text);
    returnToStartState(true);
}

// Every way a run can fail ends here, so a failure is never left looking
// like the last good backup: the failure text is shown, posted and stored.
void BackupRun::endFailed(const QString& reason) {
    if (!reason.isEmpty()) {
        mkLog(reason);
        post(events::TranactionLogUpdated);
    }
    if (session1) session1->cancelAllOperations();
    forgetListings();
    view_.setStatusOn(false);
    setStatus(texts::Unsuccessful, true);
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(keys::BackUpStatus, 0);
    // Replaces the time of the last good backup, so the next launch shows the failure as well.
    settings.setString(keys::LastBackUpTime, texts::Unsuccessful);
    returnToStartState(false);
}

void BackupRun::returnToStartState(bool succeeded) {
    // Set before the events and the signal, so a slot that reacts to runEnded by starting another
    // backup finds the run idle and does not get the cancel question.
    state_ = State::Idle;
    view_.setBackupCommandTitle(texts::MakeBackupNow);
    view_.setBackupCommandEnabled(true);
    postAction(events::ToolBarStatusChnage, QStringLiteral("stop"));
    postAction(events::ToolBarEnableChange, QStringLiteral("enable"));
    emit runEnded(succeeded);
}

// Confirms and begins a cancel. The run stays in Cancelling for cancelDelay_, during which guarded
// callbacks do nothing and a new start is refused; cancelBackup() then finishes it.
void BackupRun::askToCancel() {
    const quint64 run = runId_;
    Alert question;
    question.messageText = QStringLiteral("Alert");
    question.informativeText = QStringLiteral("Are you sure to want to cancel backup?");
    question.buttons = QStringList{QStringLiteral("Yes"), QStringLiteral("Cancel")};
    question.style = AlertStyle::Warning;
    const AlertAnswer answer = presenter_.runModal(question);
    // The run may have ended while the question was open.
    if (run != runId_ || state_ != State::Running || answer.response != kAlertFirstButtonReturn) return;
    postAction(events::ToolBarStatusChnage, QStringLiteral("stop"));
    view_.setBackupCommandTitle(texts::CancelBackupPending);
    view_.setStatusTitle(texts::Cancelling);
    if (contentOp) contentOp->cancel();
    if (session1) session1->cancelAllOperations();
    forgetListings();
    view_.setBackupCommandEnabled(false);
    state_ = State::Cancelling;
    // The run number is compared as well, so a timer left from one cancel cannot end a later run.
    QTimer::singleShot(cancelDelay_, this, [this, run] {
        if (run == runId_ && state_ == State::Cancelling) cancelBackup();
    });
}

// Ends a cancelled run without returnToStartState(), since askToCancel() has already posted the
// toolbar's stop. The outcome is stored as unsuccessful, just like a failure.
void BackupRun::cancelBackup() {
    if (notificationsOn()) announce(texts::BackupCancelled);
    view_.setBackupCommandEnabled(true);
    view_.setBackupCommandTitle(texts::MakeBackupNow);
    setStatus(texts::Unsuccessful, true);
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(keys::BackUpStatus, 0);
    settings.setString(keys::LastBackUpTime, texts::Unsuccessful);
    state_ = State::Idle;
    // A cancel confirmed before the first download left the toolbar button inert.
    postAction(events::ToolBarEnableChange, QStringLiteral("enable"));
    emit runEnded(false);
}

}  // namespace mk
