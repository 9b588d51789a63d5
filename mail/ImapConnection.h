#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mail/ImapSession.h"
#include "mail/OAuthTokens.h"
#include "mail/PendingPassword.h"
#include "mail/TlsStream.h"

struct mailimap;

namespace mk::mail {

class ImapConnection;

// Hands closures from worker threads to the main thread. The receiver is the
// session object; once it is gone nothing more is posted, so a dropped
// session never runs a completion.
class MainThreadPoster {
  public:
    explicit MainThreadPoster(QObject* receiver) : receiver_(receiver) {}
    void post(std::function<void()> fn);  // called in any thread
    void detach();                        // called in main thread

  private:
    std::mutex mutex_;
    QObject* receiver_;
};

// What every connection of a session needs to sign in, copied per job so a
// worker never reads the session's fields.
struct SessionConfig {
    QString host;
    int port = 993;
    QString username;
    QString password;
    // When set, the password comes from here instead, once it is there.
    std::shared_ptr<PendingPassword> pendingPassword;
    // When set, the sign-in is by access token instead of by password.
    std::shared_ptr<oauth::AccessTokens> tokens;
    int timeoutSeconds = 60;
    std::shared_ptr<const ConnectionLogger> logger;
};

// Written by workers, read by the main thread.
struct SessionShared {
    std::mutex mutex;
    std::optional<ImapNamespace> defaultNamespace;
};

// One queued operation. `op` belongs to the main thread; workers see only
// `work`, `cancelled` and the batch counter.
struct ImapJob : std::enable_shared_from_this<ImapJob> {
    quint64 id = 0;
    std::shared_ptr<ImapOperation> op;  // main thread only
    std::atomic<bool> cancelled{false};
    SessionConfig config;
    bool download = false;  // a content download: kept on one connection
    QString folder;         // the folder the job opens; empty for none
    // Runs in worker thread on a signed-in connection; returns what the main
    // thread runs on the operation to complete it.
    std::function<std::function<void(ImapOperation&)>(ImapConnection&, ImapJob&)> work;

    // Back-pressure for streamed results: at most two batches wait for the
    // main thread, which keeps a content download's memory bounded.
    std::mutex batchMutex;
    std::condition_variable batchCv;
    int batchesInFlight = 0;
    void batchDelivered();    // called in main thread
    bool waitForBatchSlot();  // called in worker thread; false when cancelled
    bool tryBatchSlot();      // called in worker thread; false when none is free now
    void wakeWaiters();       // any thread
};

// A connection: one worker thread owning one libetpan session. The session
// (main thread) hands it one job at a time; the worker connects and signs in
// when a job needs it and reports back through the poster.
class ImapConnection {
  public:
    // Runs in main thread after each job. Takes the connection's number, not
    // its address: the session may be gone by the time it runs.
    using Finished =
        std::function<void(int connection, std::shared_ptr<ImapJob>, std::function<void(ImapOperation&)>)>;

    ImapConnection(int number, std::shared_ptr<MainThreadPoster> poster,
                   std::shared_ptr<SessionShared> shared, Finished finished);
    // Called in main thread: cancels the job in flight and joins the worker.
    // Every wait of the worker watches the cancel eventfd, so this is quick
    // (only a host name lookup in progress cannot be interrupted).
    ~ImapConnection();

    int number() const { return number_; }
    bool isBusy() const { return busy_; }  // called in main thread
    void setIdle() { busy_ = false; }      // called in main thread
    // The folder the last job that opened one opened here (main thread).
    const QString& openFolder() const { return openFolder_; }
    void setOpenFolder(const QString& folder) { openFolder_ = folder; }
    void start(std::shared_ptr<ImapJob> job);  // called in main thread
    void cancel(quint64 jobId);                // called in main thread

    // --- called in worker thread, by job bodies ---
    ImapError ensureSignedIn(const SessionConfig& config);
    ImapError selectFolder(const QString& folder, bool forceReselect);
    // The failure of the last command, read once (see classifyError); `target`
    // is what the command was about.
    ImapError errorFor(int libetpanResult, ImapErrorCode protocolCode, const QString& what,
                       CommandTarget target);
    mailimap* imap() const { return imap_; }
    // The personal namespace, asked once per session by the first folder
    // listing that needs it (a backup does not: it names its folders).
    void learnNamespace();
    // The connection is out of step with the server (answers still on their
    // way): it is closed after the job, the next one signs in afresh.
    void dropAfterJob() { broken_ = true; }
    bool hasGmailExtensions() const { return gmail_; }
    void postToMain(std::function<void()> fn) { poster_->post(std::move(fn)); }

  private:
    void run();                                              // worker thread body
    ImapError signInWithToken(const SessionConfig& config);  // worker thread
    void disconnect();                                       // worker thread

    const int number_;
    std::shared_ptr<MainThreadPoster> poster_;
    std::shared_ptr<SessionShared> shared_;
    Finished finished_;
    bool busy_ = false;   // main thread
    QString openFolder_;  // main thread

    // Shared between main thread and worker, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<ImapJob> pending_;
    quint64 currentJobId_ = 0;
    bool stopping_ = false;
    int cancelFd_ = -1;  // eventfd written to abort whatever the worker waits on
    std::thread thread_;

    // worker thread only
    mailimap* imap_ = nullptr;
    StreamControl stream_;
    QString signedInUser_;
    QByteArray selected_;
    bool gmail_ = false;
    bool broken_ = false;
};

}  // namespace mk::mail
