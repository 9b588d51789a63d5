#include "mail/ImapSession.h"

#include <libetpan/libetpan.h>

#include <QSet>
#include <QThread>
#include <csignal>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mail/ImapCommands.h"
#include "mail/ImapConnection.h"

extern "C" int mailstream_debug;

namespace mk::mail {

namespace {

void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A server that closes while we write must give an error, not kill us.
        std::signal(SIGPIPE, SIG_IGN);
        // libetpan would otherwise append raw traffic, passwords included, to
        // a file in the working directory when this is set.
        mailstream_debug = 0;
    });
}

}  // namespace

// All state of a session. Lives in the main thread; ImapAsyncSession holds the
// only strong reference, operations hold weak ones.
class ImapSessionPrivate : public std::enable_shared_from_this<ImapSessionPrivate> {
  public:
    explicit ImapSessionPrivate(ImapAsyncSession* q) : q_(q) {
        receiver_ = new QObject;
        poster_ = std::make_shared<MainThreadPoster>(receiver_);
    }

    void assertMainThread() const { Q_ASSERT(QThread::currentThread() == receiver_->thread()); }

    template <class Op, class Result>
    std::shared_ptr<Op> makeOperation(std::function<ImapError(ImapConnection&, ImapJob&, Result&)> body);

    void start(const std::shared_ptr<ImapOperation>& op);
    void cancel(ImapOperation* op);
    void cancelAll();
    void shutdown();
    void dispatch();
    ImapConnection* connectionFor(const ImapJob& job);
    bool takes(const ImapConnection& connection, const ImapJob& job) const;
    template <class Op>
    std::shared_ptr<Op> opening(const QString& folder, std::shared_ptr<Op> op) {
        op->job_->folder = folder;
        return op;
    }
    ImapConnection* openConnection();
    void openAllConnections();
    void finished(int connection, const std::shared_ptr<ImapJob>& job,
                  const std::function<void(ImapOperation&)>& deliver);
    SessionConfig currentConfig() const;

    template <class Result>
    static void complete(ImapResultOperation<Result>& op, const ImapError& error, const Result& result) {
        if (op.cancelled_ || (op.guarded_ && !op.context_)) return;
        auto done = op.done_;  // the completion may drop the operation
        if (done) done(error, result);
    }
    std::shared_ptr<FetchContentsOperation> makeContentsOperation(const QString& folder,
                                                                  const QList<ContentRequest>& messages);
    void deliverBatch(const std::shared_ptr<ImapJob>& job, std::vector<FetchedContent>& batch);

    ImapAsyncSession* q_;
    QObject* receiver_;
    std::shared_ptr<MainThreadPoster> poster_;
    std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>();

    QString host_;
    int port_ = 993;
    int hostPort_ = 0;  // a port named in the host text wins
    QString username_;
    QString password_;
    std::shared_ptr<PendingPassword> pendingPassword_;
    std::shared_ptr<oauth::AccessTokens> tokens_;
    std::shared_ptr<const ConnectionLogger> logger_;
    int maxConnections_ = 3;
    int timeoutSeconds_ = 60;
    ContentBatchLimits limits_;

    std::vector<std::unique_ptr<ImapConnection>> connections_;
    // The connection of the last download. Downloads stay on it and other
    // work goes elsewhere: a connection that sat idle restarts TCP's slow
    // start, which costs a download several round trips.
    ImapConnection* downloader_ = nullptr;
    QSet<QString> held_;  // folders kept on the connection that opened them
    std::deque<std::shared_ptr<ImapJob>> queue_;
    std::unordered_map<quint64, std::shared_ptr<ImapJob>> jobs_;  // started, not yet finished
    std::unordered_map<quint64, ImapConnection*> running_;        // job id -> its connection
    quint64 nextId_ = 1;
    bool closed_ = false;
};

// ---------------------------------------------------------------- operations

void ImapOperation::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (auto session = session_.lock()) session->cancel(this);
}

template <class Result>
void ImapResultOperation<Result>::start(QObject* context, Completion done) {
    context_ = context;
    guarded_ = context != nullptr;
    done_ = std::move(done);
    // A session already destroyed has cancelled everything: nothing will run.
    if (auto session = session_.lock()) session->start(this->shared_from_this());
}

template class ImapResultOperation<Unit>;
template class ImapResultOperation<QList<ImapFolder>>;
template class ImapResultOperation<MessageListing>;
template class ImapResultOperation<AppendResult>;
template class ImapResultOperation<UidListing>;
template class ImapResultOperation<QList<FolderStatus>>;

// ---------------------------------------------------------------- private

SessionConfig ImapSessionPrivate::currentConfig() const {
    SessionConfig config;
    config.host = host_;
    config.port = hostPort_ ? hostPort_ : port_;
    config.username = username_;
    config.password = password_;
    config.pendingPassword = pendingPassword_;
    config.tokens = tokens_;
    config.timeoutSeconds = timeoutSeconds_;
    config.logger = logger_;
    return config;
}

template <class Op, class Result>
std::shared_ptr<Op> ImapSessionPrivate::makeOperation(
    std::function<ImapError(ImapConnection&, ImapJob&, Result&)> body) {
    assertMainThread();
    auto op = std::make_shared<Op>();
    op->session_ = weak_from_this();
    auto job = std::make_shared<ImapJob>();
    job->id = op->id_ = nextId_++;
    // Runs in worker thread. Every operation signs in first, so a wrong
    // password fails whichever operation comes first.
    job->work = [body = std::move(body)](ImapConnection& connection,
                                         ImapJob& j) -> std::function<void(ImapOperation&)> {
        Result result{};
        ImapError error = connection.ensureSignedIn(j.config);
        if (!error) error = body(connection, j, result);
        if (j.cancelled || error.code == ImapErrorCode::Cancelled) return {};
        return [error = std::move(error), result = std::move(result)](ImapOperation& base) {
            complete(static_cast<ImapResultOperation<Result>&>(base), error, result);
        };
    };
    op->job_ = std::move(job);
    return op;
}

void ImapSessionPrivate::start(const std::shared_ptr<ImapOperation>& op) {
    assertMainThread();
    auto job = op->job_;
    if (closed_ || !job || op->cancelled_ || job->op || job->cancelled) return;  // started twice or cancelled
    job->op = op;
    job->config = currentConfig();
    jobs_[job->id] = job;
    queue_.push_back(job);
    dispatch();
}

// Called in main thread: runs queued jobs on idle connections, in order;
// a job waiting for its folder's connection lets those behind it go first.
void ImapSessionPrivate::dispatch() {
    assertMainThread();
    for (size_t i = 0; !closed_ && i < queue_.size();) {
        auto job = queue_[i];
        if (job->cancelled) {
            queue_.erase(queue_.begin() + qsizetype(i));
            continue;
        }
        ImapConnection* connection = connectionFor(*job);
        if (!connection) {
            ++i;
            continue;
        }
        queue_.erase(queue_.begin() + qsizetype(i));
        if (job->download) downloader_ = connection;
        if (!job->folder.isEmpty()) connection->setOpenFolder(job->folder);
        running_[job->id] = connection;
        connection->start(job);
    }
}

// Idle, and not kept for a held folder other than the job's.
bool ImapSessionPrivate::takes(const ImapConnection& connection, const ImapJob& job) const {
    return !connection.isBusy() &&
           (connection.openFolder() == job.folder || !held_.contains(connection.openFolder()));
}

// A job goes to the connection that has its folder open (a held folder waits
// for it). Otherwise a download takes the downloading connection when it is
// idle, else any idle one; other work takes an idle connection but that one,
// opening a new connection before it takes it. Null: none is free.
ImapConnection* ImapSessionPrivate::connectionFor(const ImapJob& job) {
    if (!job.folder.isEmpty()) {
        for (auto& c : connections_) {
            if (c->openFolder() != job.folder) continue;
            if (!c->isBusy()) return c.get();
            if (held_.contains(job.folder)) return nullptr;
            break;
        }
    }
    ImapConnection* fallback = nullptr;
    for (auto& c : connections_) {
        if (!takes(*c, job)) continue;
        if (job.download == (c.get() == downloader_)) return c.get();
        if (!fallback) fallback = c.get();
    }
    if (fallback && (job.download || int(connections_.size()) >= maxConnections_)) return fallback;
    return int(connections_.size()) < maxConnections_ ? openConnection() : nullptr;
}

ImapConnection* ImapSessionPrivate::openConnection() {
    std::weak_ptr<ImapSessionPrivate> weak = weak_from_this();
    auto finished = [weak](int number, std::shared_ptr<ImapJob> j, std::function<void(ImapOperation&)> d) {
        if (auto self = weak.lock()) self->finished(number, j, d);
    };
    connections_.push_back(
        std::make_unique<ImapConnection>(int(connections_.size()) + 1, poster_, shared_, finished));
    return connections_.back().get();
}

// Each connection not open yet signs in now, with a job of its own that
// reports to nobody.
void ImapSessionPrivate::openAllConnections() {
    assertMainThread();
    while (!closed_ && int(connections_.size()) < maxConnections_) {
        auto op = makeOperation<CheckAccountOperation, Unit>(
            [](ImapConnection&, ImapJob&, Unit&) { return ImapError{}; });
        auto job = op->job_;
        job->op = op;
        job->config = currentConfig();
        jobs_[job->id] = job;
        ImapConnection* connection = openConnection();
        running_[job->id] = connection;
        connection->start(job);
    }
}

void ImapSessionPrivate::finished(int connection, const std::shared_ptr<ImapJob>& job,
                                  const std::function<void(ImapOperation&)>& deliver) {
    assertMainThread();
    if (closed_) return;
    auto self = shared_from_this();  // a completion may destroy the session
    if (connection >= 1 && connection <= int(connections_.size()))
        connections_[size_t(connection - 1)]->setIdle();
    running_.erase(job->id);
    jobs_.erase(job->id);
    std::shared_ptr<ImapOperation> op = std::move(job->op);
    if (op && deliver && !job->cancelled && !op->cancelled_) deliver(*op);
    if (!closed_) dispatch();
}

void ImapSessionPrivate::cancel(ImapOperation* op) {
    assertMainThread();
    auto job = op->job_;
    if (!job || job->cancelled) return;
    job->cancelled = true;
    job->wakeWaiters();
    if (auto it = running_.find(job->id); it != running_.end()) it->second->cancel(job->id);
    // Queued jobs stay in the queue, skipped by dispatch(); the reference to
    // the operation goes now so it can be released by its owner.
    if (!running_.count(job->id)) jobs_.erase(job->id);
    job->op.reset();
}

void ImapSessionPrivate::cancelAll() {
    assertMainThread();
    std::vector<std::shared_ptr<ImapJob>> all;
    for (auto& [id, job] : jobs_) all.push_back(job);
    for (auto& job : all) {
        if (auto op = job->op) {
            op->cancelled_ = true;
            cancel(op.get());
        }
    }
}

// Called in main thread from the session's destructor.
void ImapSessionPrivate::shutdown() {
    assertMainThread();
    cancelAll();
    closed_ = true;
    poster_->detach();
    queue_.clear();
    jobs_.clear();
    running_.clear();
    connections_.clear();  // each cancels its stream and joins its worker
    // Closures already posted may still be queued for the receiver (or be
    // running, if a completion destroyed the session): delete it later.
    receiver_->deleteLater();
}

void ImapSessionPrivate::deliverBatch(const std::shared_ptr<ImapJob>& job,
                                      std::vector<FetchedContent>& batch) {
    assertMainThread();
    struct Release {
        ImapJob* job;
        ~Release() { job->batchDelivered(); }
    } release{job.get()};
    auto self = shared_from_this();
    std::shared_ptr<ImapOperation> base = job->op;
    if (closed_ || !base || job->cancelled || base->cancelled_) return;
    auto& op = static_cast<FetchContentsOperation&>(*base);
    if (op.guarded_ && !op.context_) {
        op.cancel();  // nobody left to hand the bytes to: stop downloading
        return;
    }
    auto handler = op.handler_;
    for (FetchedContent& item : batch) {
        if (op.cancelled_ || closed_) return;
        if (handler) handler(item.uid, item.bytes, item.missing);
        item.bytes.clear();  // free each message once handed over
    }
}

std::shared_ptr<FetchContentsOperation> ImapSessionPrivate::makeContentsOperation(
    const QString& folder, const QList<ContentRequest>& messages) {
    std::weak_ptr<ImapSessionPrivate> weak = weak_from_this();
    const ContentBatchLimits limits = limits_;
    auto poster = poster_;
    auto op = makeOperation<FetchContentsOperation, Unit>(
        [folder, messages, limits, weak, poster](ImapConnection& connection, ImapJob& job, Unit&) {
            auto jobRef = job.shared_from_this();
            // Runs in worker thread, with a batch slot taken, for the messages
            // that are ready, in request order.
            auto deliver = [&](std::vector<FetchedContent>&& batch) {
                auto shared = std::make_shared<std::vector<FetchedContent>>(std::move(batch));
                poster->post([weak, jobRef, shared] {
                    if (auto self = weak.lock())
                        self->deliverBatch(jobRef, *shared);
                    else
                        jobRef->batchDelivered();
                });
                return !job.cancelled;
            };
            return fetchContents(connection, job, folder, messages, limits, deliver);
        });
    op->job_->download = true;
    op->job_->folder = folder;
    return op;
}

// ---------------------------------------------------------------- session

ImapAsyncSession::ImapAsyncSession(QObject* parent)
    : QObject(parent), d(std::make_shared<ImapSessionPrivate>(this)) {
    ignoreSigpipeOnce();
}

ImapAsyncSession::~ImapAsyncSession() { d->shutdown(); }

void ImapAsyncSession::setHostname(const QString& host) {
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 && host.count(QLatin1Char(':')) == 1 ? host.mid(colon + 1).toInt(&ok) : 0;
    d->host_ = ok ? host.left(colon) : host;
    d->hostPort_ = ok ? port : 0;
}
void ImapAsyncSession::setPort(int port) { d->port_ = port; }
void ImapAsyncSession::setUsername(const QString& user) { d->username_ = user; }
void ImapAsyncSession::setPassword(const QString& password) { d->password_ = password; }
void ImapAsyncSession::setPendingPassword(std::shared_ptr<PendingPassword> password) {
    d->pendingPassword_ = std::move(password);
}
void ImapAsyncSession::setAccessTokens(std::shared_ptr<oauth::AccessTokens> tokens) {
    d->tokens_ = std::move(tokens);
}
void ImapAsyncSession::setConnectionLogger(ConnectionLogger logger) {
    d->logger_ = logger ? std::make_shared<const ConnectionLogger>(std::move(logger)) : nullptr;
}
void ImapAsyncSession::setMaximumConnections(int count) { d->maxConnections_ = std::clamp(count, 1, 3); }
void ImapAsyncSession::setTimeout(int seconds) { d->timeoutSeconds_ = std::max(1, seconds); }
void ImapAsyncSession::setContentBatchLimits(int maxCount, quint64 maxBytes) {
    d->limits_.maxCount = std::max(1, maxCount);
    d->limits_.maxBytes = std::max<quint64>(1, maxBytes);
}

QString ImapAsyncSession::hostname() const { return d->host_; }
int ImapAsyncSession::port() const { return d->hostPort_ ? d->hostPort_ : d->port_; }
QString ImapAsyncSession::username() const { return d->username_; }
int ImapAsyncSession::connectionCount() const { return int(d->connections_.size()); }

std::optional<ImapNamespace> ImapAsyncSession::defaultNamespace() const {
    std::lock_guard lock(d->shared_->mutex);
    return d->shared_->defaultNamespace;
}

void ImapAsyncSession::openAllConnections() { d->openAllConnections(); }

std::shared_ptr<CheckAccountOperation> ImapAsyncSession::checkAccountOperation() {
    return d->makeOperation<CheckAccountOperation, Unit>(
        [](ImapConnection&, ImapJob&, Unit&) { return ImapError{}; });
}

std::shared_ptr<FetchFoldersOperation> ImapAsyncSession::fetchAllFoldersOperation() {
    return d->makeOperation<FetchFoldersOperation, QList<ImapFolder>>(
        [](ImapConnection& c, ImapJob&, QList<ImapFolder>& folders) { return listFolders(c, folders); });
}

std::shared_ptr<FetchMessagesOperation> ImapAsyncSession::fetchMessagesByUIDOperation(const QString& folder) {
    return d->opening(folder, d->makeOperation<FetchMessagesOperation, MessageListing>(
                                  [folder](ImapConnection& c, ImapJob&, MessageListing& listing) {
                                      return listMessages(c, folder, listing);
                                  }));
}

std::shared_ptr<FetchMessagesOperation> ImapAsyncSession::fetchMessagesByUIDOperation(const QString& folder,
                                                                                      const UidRuns& uids) {
    return d->opening(folder, d->makeOperation<FetchMessagesOperation, MessageListing>(
                                  [folder, uids](ImapConnection& c, ImapJob&, MessageListing& listing) {
                                      return listMessagesByUid(c, folder, uids, listing);
                                  }));
}

std::shared_ptr<FetchUidsOperation> ImapAsyncSession::fetchUidsOperation(const QString& folder,
                                                                         quint32 fromUid) {
    return d->opening(folder, d->makeOperation<FetchUidsOperation, UidListing>(
                                  [folder, fromUid](ImapConnection& c, ImapJob&, UidListing& listing) {
                                      return listUids(c, folder, std::max<quint32>(1, fromUid), listing);
                                  }));
}

std::shared_ptr<FetchMessagesOperation> ImapAsyncSession::fetchFlagChangesOperation(const QString& folder,
                                                                                    quint32 belowUid,
                                                                                    quint64 sinceModSeq) {
    return d->opening(
        folder, d->makeOperation<FetchMessagesOperation, MessageListing>(
                    [folder, belowUid, sinceModSeq](ImapConnection& c, ImapJob&, MessageListing& listing) {
                        return listFlagChanges(c, folder, belowUid, sinceModSeq, listing);
                    }));
}

std::shared_ptr<FetchFolderStatusOperation> ImapAsyncSession::fetchFolderStatusOperation(
    const QStringList& folders) {
    return d->makeOperation<FetchFolderStatusOperation, QList<FolderStatus>>(
        [folders](ImapConnection& c, ImapJob&, QList<FolderStatus>& out) {
            return folderStatus(c, folders, out);
        });
}

std::shared_ptr<FetchContentsOperation> ImapAsyncSession::fetchMessagesContentOperation(
    const QString& folder, const QList<ContentRequest>& messages) {
    return d->makeContentsOperation(folder, messages);
}

std::shared_ptr<AppendOperation> ImapAsyncSession::appendOperation(const AppendRequest& request) {
    return d->makeOperation<AppendOperation, AppendResult>(
        [request](ImapConnection& c, ImapJob&, AppendResult& result) {
            return appendMessage(c, request, result);
        });
}

void ImapAsyncSession::holdFolder(const QString& folder) { d->held_.insert(folder); }

void ImapAsyncSession::releaseFolder(const QString& folder) {
    if (d->held_.remove(folder)) d->dispatch();
}

void ImapAsyncSession::cancelAllOperations() { d->cancelAll(); }

}  // namespace mk::mail
