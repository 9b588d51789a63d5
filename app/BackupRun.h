#pragma once
#include <QList>
#include <QHash>
#include <QMap>
#include <QVariant>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "app/BackupTree.h"
#include "mail/ImapSession.h"

namespace mk {

class Presenter;
class Notifier;

// The backup command and the status line of the status menu, as the backup
// run sees them. The tray menu and the terminal each provide one.
class BackupStatusView {
public:
    virtual ~BackupStatusView() = default;
    virtual void setBackupCommandTitle(const QString& title) = 0;
    virtual void setBackupCommandEnabled(bool enabled) = 0;
    virtual QString statusTitle() const = 0;
    virtual void setStatusTitle(const QString& title) = 0;
    virtual void setStatusOn(bool on) = 0;
    // Messages handled so far in the current folder (for a terminal's progress).
    virtual void showProgress(qint64 done, qint64 total, const QString& folder) {
        Q_UNUSED(done) Q_UNUSED(total) Q_UNUSED(folder)
    }
};

struct BackupAccount {
    QString address;
    QString password;
    bool status = false;
};

// One backup run at a time over every account: lists each selected folder,
// downloads the messages not yet in the backup tree in batches, stores each
// as one .eml file and indexes it. Every step runs on the main thread as a
// chain of mail completions.
class BackupRun : public QObject {
    Q_OBJECT
public:
    BackupRun(BackupStatusView& view, Presenter& presenter, Notifier& notifier, QObject* parent = nullptr);
    ~BackupRun() override;

    // Starts a run; while one runs, asks whether to cancel it.
    void getBackUpNow();

    bool isRunning() const { return state_ != State::Idle; }

    // Where accounts and their folder paths come from (the stored lists by default).
    void setAccountsProvider(std::function<QList<BackupAccount>()> provider) { accounts_ = std::move(provider); }
    void setFolderArrayProvider(std::function<QStringList(const QString&)> provider) {
        folderArray_ = std::move(provider);
    }
    // The pause between a confirmed cancel and its finish (ten seconds).
    void setCancelFinishDelay(std::chrono::milliseconds delay) { cancelDelay_ = delay; }

signals:
    // After the run's last step: its bookkeeping, a failed end, or a cancel's finish.
    void runEnded(bool succeeded);

private:
    enum class State { Idle, Running, Cancelling };

    struct Planned {
        QString directory;   // empty until known (a message without Message-ID)
        QString path;        // empty until known
        bool download = false;
        backup_tree::LocalDay day;  // the filing day, worked out once per listing
    };

    void start();
    void askToCancel();
    void cancelBackup();
    void saveForMoreThanOneAccount();
    bool openBackupFolder(const QString& address);
    void nextAccount();
    void numberOfFolders(qint64 position);
    void startListing(qint64 position);
    void takeListing(qint64 position);
    void forgetListings();
    const QSet<QString>& namesInDirectory(const QString& directory);
    void listed(quint64 runId, const mail::ImapError& error, const QList<mail::ImapMessage>& messages);
    void plan();
    void processUpTo(qsizetype end);
    void processMessage(qsizetype index, const QByteArray* bytes);
    void received(quint64 runId, quint32 uid, const QByteArray& bytes, bool missing);
    void downloadsDone(quint64 runId, const mail::ImapError& error);
    void folderDone();
    void finishAccount();
    void endOfRunBookkeeping();
    void endFailed(const QString& reason);
    void returnToStartState(bool succeeded);
    bool ensureDir(const QString& dir);
    void setStatus(const QString& title, bool post);
    void announce(const QString& text);
    void logIfLogging(const QString& text);
    bool notificationsOn() const;

    BackupStatusView& view_;
    Presenter& presenter_;
    Notifier& notifier_;
    std::function<QList<BackupAccount>()> accounts_;
    std::function<QStringList(const QString&)> folderArray_;
    std::chrono::milliseconds cancelDelay_{10000};

    State state_ = State::Idle;
    quint64 runId_ = 0;  // completions of an earlier run are recognised and dropped

    // The run's state, named as the status menu's engine has always named it.
    QString hostName;
    QList<BackupAccount> accountArray;
    qint64 accountIndex = 0;
    std::unique_ptr<mail::ImapAsyncSession> session1;
    QString backupFilePath;
    QStringList arrTitle;
    qint64 folderCount = 0;
    QList<mail::ImapMessage> messages;
    qint64 messageCount = 0;
    std::shared_ptr<mail::FetchContentsOperation> contentOp;
    QString year, month;
    QString backUpStatus;

    // Listings started ahead of their turn, by folder position.
    struct Listing {
        std::shared_ptr<mail::FetchMessagesOperation> op;
        bool done = false;
        mail::ImapError error;
        QList<mail::ImapMessage> result;
    };
    static constexpr qint64 kListingsAhead = 2;  // with the downloads, one per connection
    QMap<qint64, Listing> listings_;
    bool waitingForListing_ = false;

    QList<Planned> plan_;
    QString processingTitle_;
    QVariant processingPayload_;  // the status text while this folder's messages are processed
    QList<qsizetype> downloadOrder_;  // indexes into messages, in request order
    qsizetype nextDownload_ = 0;
    QSet<QString> knownDirs_;
    QHash<QString, QSet<QString>> directoryNames_;
    int failures_ = 0;
    bool lastAccountPassedOverWithFailure_ = false;
};

}  // namespace mk
