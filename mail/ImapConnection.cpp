/*
 * Drives one IMAP session on a worker thread of its own. The main thread places a job with
 * start(); run() picks it up, lets its work function sign in and open folders here, and posts the
 * outcome back through MainThreadPoster, which goes quiet once detached. mutex_ guards the
 * hand-over of jobs, while the libetpan session and what is known about it belong to the worker
 * alone. A write to the cancel eventfd aborts the worker's waits. A failure that leaves the stream
 * unusable sets broken_, and run() then closes the connection before it reports, so the next job
 * signs in afresh.
 */
#include "mail/ImapConnection.h"

#include <libetpan/libetpan.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>

#include "mail/CommandCounters.h"
#include "mail/ModifiedUtf7.h"
#include "mail/SaslBearer.h"

namespace mk::mail {

// ---------------------------------------------------------------- poster

void MainThreadPoster::post(std::function<void()> fn) {
    // The lock is held across invokeMethod(), so detach() cannot return while a post is still
    // using the receiver. The call is queued: fn runs later from the receiver's event loop,
    // outside this lock.
    std::lock_guard lock(mutex_);
    if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
}

// Call before the receiver is destroyed. Closures already queued on it are discarded by Qt
// together with the object.
void MainThreadPoster::detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

// ---------------------------------------------------------------- job

void ImapJob::batchDelivered() {
    {
        // Gives back the slot that waitForBatchSlot() or tryBatchSlot() took, so it must run
        // exactly once per slot taken; a missed call would leave the worker one batch short for
        // the rest of the job.
        std::lock_guard lock(batchMutex);
        --batchesInFlight;
    }
    batchCv.notify_all();
}

// Counts the slot as taken before returning true. With two batches in flight it sleeps; one
// batchDelivered() brings the count to 1, the wait ends and the count is 2 again.
bool ImapJob::waitForBatchSlot() {
    std::unique_lock lock(batchMutex);
    batchCv.wait(lock, [&] { return batchesInFlight < 2 || cancelled.load(); });
    // Cancellation wins even when a slot is free. None is taken then, so no batchDelivered() is
    // owed.
    if (cancelled) return false;
    ++batchesInFlight;
    return true;
}

// False means either full or cancelled; a caller that must tell them apart has to look at
// `cancelled` itself.
bool ImapJob::tryBatchSlot() {
    std::lock_guard lock(batchMutex);
    if (cancelled || batchesInFlight >= 2) return false;
    ++batchesInFlight;
    return true;
}

// Call after setting `cancelled`, which is written without batchMutex. Taking and releasing the
// mutex waits out a worker that has tested its condition but is not asleep yet; without it the
// notification could fall into that gap and be lost.
void ImapJob::wakeWaiters() {
    { std::lock_guard lock(batchMutex); }
    batchCv.notify_all();
}

// ---------------------------------------------------------------- connection

ImapConnection::ImapConnection(int number, std::shared_ptr<MainThreadPoster> poster,
                               std::shared_ptr<SessionShared> shared, Finished finished)
    : number_(number),
      poster_(std::move(poster)),
      shared_(std::move(shared)),
      finished_(std::move(finished)) {
    // Non-blocking, because run() reads it after each job, usually with nothing written, and must
    // not hang there.
    cancelFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stream_.cancelFd = cancelFd_;
    // Started in the body, when every member is initialised: run() uses fields declared after
    // thread_, such as imap_ and stream_.
    thread_ = std::thread([this] { run(); });
}

ImapConnection::~ImapConnection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        const quint64 one = 1;
        [[maybe_unused]] auto r = ::write(cancelFd_, &one, sizeof one);
        // Reaches only a job not yet picked up, since run() moves the job out of pending_. One
        // already running is interrupted through the eventfd.
        if (pending_) pending_->cancelled = true;
    }
    wake_.notify_all();
    // The join comes before the close: the worker may still be waiting on the descriptor, and it
    // frees the libetpan session itself on its way out of run().
    if (thread_.joinable()) thread_.join();
    ::close(cancelFd_);
}

// Called in main thread.
void ImapConnection::start(std::shared_ptr<ImapJob> job) {
    // Stays true until the main thread calls setIdle(), not merely until the worker has finished.
    busy_ = true;
    {
        std::lock_guard lock(mutex_);
        // There is room for one job only. A second start() before the worker has taken the first
        // would replace it without any completion, so callers check isBusy() first.
        pending_ = std::move(job);
    }
    wake_.notify_all();
}

// Called in main thread. Aborts the stream only while this very job runs; the
// worker then drops the connection, whose protocol state is unknown.
void ImapConnection::cancel(quint64 jobId) {
    std::lock_guard lock(mutex_);
    // The id is 0 between jobs, so a late cancel writes nothing and cannot hit the next job. A job
    // still in pending_ does not match either; its own `cancelled` flag makes run() skip it.
    if (currentJobId_ == jobId) {
        const quint64 one = 1;
        [[maybe_unused]] auto r = ::write(cancelFd_, &one, sizeof one);
    }
}

// Worker thread body: one job at a time, then report to the main thread.
void ImapConnection::run() {
    for (;;) {
        std::shared_ptr<ImapJob> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_; });
            // Stopping is tested before the job is taken, so a job still pending at destruction is
            // dropped without being reported.
            if (stopping_) break;
            job = std::move(pending_);
            // Set under the same lock that takes the job, so cancel() never sees a job taken but
            // not yet named.
            currentJobId_ = job->id;
        }
        std::function<void(ImapOperation&)> deliver;
        // A job cancelled while waiting skips its work but is still reported below, with an empty
        // `deliver`, so the main thread learns that the connection is free.
        if (!job->cancelled) {
            // Handing out no logger when none is set keeps message bodies from
            // being copied for nobody.
            if (auto logger = job->config.logger; logger && *logger) {
                const int number = number_;
                stream_.log = [logger, number](ConnectionLogType type, const char* bytes, size_t size) {
                    (*logger)(number, type, QByteArray(bytes, qsizetype(size)));
                };
            } else {
                // The stream outlives the job, so the previous job's logger has to be removed.
                stream_.log = nullptr;
            }
            // The returned function acts on the operation, which belongs to the main thread, so it
            // is only carried along here and not called.
            deliver = job->work(*this, *job);
        }
        {
            // Clearing the id and draining the eventfd under one lock leaves cancel() no gap: its
            // write either came earlier and is read here, or finds no matching id.
            std::lock_guard lock(mutex_);
            currentJobId_ = 0;
            quint64 drained = 0;
            [[maybe_unused]] auto r = ::read(cancelFd_, &drained, sizeof drained);
            // A read returns the sum of the writes and resets it to 0; with no write it fails and
            // `drained` stays 0. Any cancel drops the connection even when the work succeeded, as
            // an answer may have been cut off halfway.
            if (drained || job->cancelled) broken_ = true;
        }
        if (broken_) disconnect();
        // Captures copies and not `this`, because the connection may be destroyed before the main
        // thread runs the closure.
        poster_->post([finished = finished_, number = number_, job, deliver = std::move(deliver)] {
            finished(number, job, deliver);
        });
    }
    disconnect();
}

// Does nothing harmful without a session, so error paths call it at any stage. Clearing selected_
// matters: a new session has no folder open, and a stale name would make selectFolder() skip its
// EXAMINE.
void ImapConnection::disconnect() {
    if (imap_) {
        // No LOGOUT: closing must not wait on a server that may be gone, and
        // mailimap_free() would send one while the stream is still set.
        if (imap_->imap_stream) {
            mailstream_close(imap_->imap_stream);
            imap_->imap_stream = nullptr;
        }
        mailimap_free(imap_);
        imap_ = nullptr;
    }
    signedInUser_.clear();
    selected_.clear();
    broken_ = false;
}

namespace {

// The bracketed code of the last answer, as libetpan sorted it into the
// response info: the generic atom first (AUTHENTICATIONFAILED, NONEXISTENT,
// UNAVAILABLE ...), then the codes it keeps in fields of their own.
QString responseCodeOf(const mailimap_response_info* info) {
    if (!info) return {};
    if (info->rsp_atom) return QString::fromUtf8(info->rsp_atom);
    // Only the code's name; errorFor() copies the alert's text into a field of its own.
    if (info->rsp_alert) return QStringLiteral("ALERT");
    if (info->rsp_trycreate) return QStringLiteral("TRYCREATE");
    if (info->rsp_parse) return QStringLiteral("PARSE");
    if (info->rsp_badcharset) return QStringLiteral("BADCHARSET");
    return {};
}

}  // namespace

// Call right after the failed command and before disconnect(), which frees the response read here.
// The stream's own flags are looked at first, because `r` alone cannot tell a cancel or a timeout
// from a lost connection.
ImapError ImapConnection::errorFor(int r, ImapErrorCode protocolCode, const QString& what,
                                   CommandTarget target) {
    ImapError error;
    if (stream_.cancelled) {
        broken_ = true;
        return {ImapErrorCode::Cancelled, QStringLiteral("The operation was cancelled."), {}, {}};
    }
    if (stream_.timedOut) {
        broken_ = true;
        error.code = ImapErrorCode::Timeout;
        error.text = QStringLiteral("No answer from the server for %1 seconds (%2).")
                         .arg(stream_.timeoutSeconds)
                         .arg(what);
        classifyError(error, target);
        return error;
    }
    // A lost or unreadable stream leaves the previous command's answer behind:
    // only a complete answer (a refusal, BYE) speaks for this failure.
    const bool answered = r != MAILIMAP_ERROR_STREAM && r != MAILIMAP_ERROR_PARSE;
    if (answered && imap_ && imap_->imap_response) {
        error.serverResponse = QString::fromUtf8(imap_->imap_response);
        error.responseCode = responseCodeOf(imap_->imap_response_info);
        if (const mailimap_response_info* info = imap_->imap_response_info; info && info->rsp_alert)
            error.alert = QString::fromUtf8(info->rsp_alert);
    }
    switch (r) {
        case MAILIMAP_ERROR_STREAM:
        case MAILIMAP_ERROR_CONNECTION_REFUSED:
        case MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION:
        case MAILIMAP_ERROR_FATAL:
            broken_ = true;
            error.code = ImapErrorCode::Connection;
            error.text = QStringLiteral("The connection to the server was lost (%1).").arg(what);
            break;
        case MAILIMAP_ERROR_PARSE:
            broken_ = true;
            error.code = ImapErrorCode::Protocol;
            error.text = QStringLiteral("The server's answer could not be read (%1).").arg(what);
            break;
        case MAILIMAP_ERROR_LOGIN:
            error.code = ImapErrorCode::Authentication;
            error.text = QStringLiteral("The server refused the sign-in.");
            break;
        // A plain refusal leaves both sides in step, so broken_ is not set and the connection can
        // take the next command. The caller chooses the code: selectFolder() passes
        // NonExistentFolder, for example.
        default:
            error.code = protocolCode;
            error.text = QStringLiteral("The server refused %1.").arg(what);
            break;
    }
    if (!error.serverResponse.isEmpty()) error.text += QLatin1Char(' ') + error.serverResponse;
    // Comes last, once the code, response code and text are filled in.
    classifyError(error, target);
    return error;
}

// Called in worker thread: connects and signs in unless this connection
// already is, for the same user.
ImapError ImapConnection::ensureSignedIn(const SessionConfig& config) {
    Q_ASSERT(std::this_thread::get_id() == thread_.get_id());
    // Set before the early return, so a reused connection also follows the current job's timeout.
    stream_.timeoutSeconds = config.timeoutSeconds;
    if (imap_ && signedInUser_ == config.username) return {};
    disconnect();

    ImapError error;
    mailstream_low* low = openTlsStream(config.host, config.port, &stream_, &error);
    if (!low) return error;
    // The new stream takes over `low`. That is why the failure path closes the stream if there is
    // one and frees `low` by itself only if there is none.
    mailstream* stream = mailstream_new(low, 16384);
    imap_ = mailimap_new(0, nullptr);
    if (!stream || !imap_) {
        if (stream)
            mailstream_close(stream);
        else
            mailstream_low_free(low);
        disconnect();
        return {ImapErrorCode::Connection, QStringLiteral("Out of memory."), {}, {}, ErrorScope::Connection};
    }
    int r = mailimap_connect(imap_, stream);  // owns the stream from here, also on failure
    // A server may greet the client as already authenticated; both sign-in branches below are then
    // skipped.
    if (r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && r != MAILIMAP_NO_ERROR_AUTHENTICATED) {
        error =
            errorFor(r, ImapErrorCode::Connection, QStringLiteral("the connection"), CommandTarget::Session);
        disconnect();
        return error;
    }
    if (r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED && config.tokens) {
        error = signInWithToken(config);
        if (error) {
            disconnect();
            return error;
        }
        // The capabilities before sign-in may lack what signed-in users get.
        mailimap_capability_data* caps = nullptr;
        r = mailimap_capability(imap_, &caps);
        if (caps) mailimap_capability_data_free(caps);
    } else if (r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        QString secret = config.password;
        if (config.pendingPassword) {
            using Outcome = PendingPassword::Outcome;
            PendingPassword::Answer answer = config.pendingPassword->wait(cancelFd_, config.timeoutSeconds);
            // Every outcome but Given returns from the switch, so the connection, open but not
            // signed in, is closed here once for all of them.
            if (answer.outcome != Outcome::Given) disconnect();
            switch (answer.outcome) {
                case Outcome::Given:
                    break;
                case Outcome::Refused:
                    return {ImapErrorCode::Authentication, answer.reason, {}, {}, ErrorScope::Account};
                case Outcome::TimedOut:
                    return {ImapErrorCode::Timeout,
                            QStringLiteral("The account's password did not arrive in time."),
                            {},
                            {},
                            ErrorScope::Account};
                case Outcome::Cancelled:
                    return {ImapErrorCode::Cancelled, QStringLiteral("The sign-in was cancelled."), {}, {}};
            }
            secret = std::move(answer.password);
        }
        QByteArray user = config.username.toUtf8();
        QByteArray password = secret.toUtf8();
        secret.fill(QLatin1Char('\0'));
        r = mailimap_login(imap_, user.constData(), password.constData());
        // Overwritten only after the login has sent it, and before the result is looked at, so
        // both outcomes pass through here.
        password.fill('\0');
        if (r != MAILIMAP_NO_ERROR) {
            error = errorFor(r, ImapErrorCode::Authentication, QStringLiteral("the sign-in"),
                             CommandTarget::Session);
            disconnect();
            return error;
        }
    }
    // Set only after the sign-in succeeded, since this name is what lets a later job reuse the
    // connection.
    signedInUser_ = config.username;
    countCommand(CountedCommand::SignIn);

    // Servers usually announce capabilities with the greeting or the LOGIN
    // answer; ask only when they did not.
    if (!imap_->imap_connection_info || !imap_->imap_connection_info->imap_capability) {
        mailimap_capability_data* caps = nullptr;
        r = mailimap_capability(imap_, &caps);
        if (caps) mailimap_capability_data_free(caps);
        if (r != MAILIMAP_NO_ERROR) {
            error =
                errorFor(r, ImapErrorCode::Protocol, QStringLiteral("CAPABILITY"), CommandTarget::Session);
            disconnect();
            return error;
        }
    }
    // Needs the capabilities, hence after the block above. The cast is there because libetpan
    // takes a non-const char*.
    gmail_ = mailimap_has_extension(imap_, const_cast<char*>("X-GM-EXT-1"));
    return {};
}

// Called in worker thread: AUTHENTICATE with an access token; when the
// server refuses it, once more with a fresh one (it may have been revoked
// or have expired early), then the refusal stands.
ImapError ImapConnection::signInWithToken(const SessionConfig& config) {
    // The choice of mechanism below reads the capabilities, so they are requested first if the
    // greeting brought none.
    if (!imap_->imap_connection_info || !imap_->imap_connection_info->imap_capability) {
        mailimap_capability_data* caps = nullptr;
        const int r = mailimap_capability(imap_, &caps);
        if (caps) mailimap_capability_data_free(caps);
        if (r != MAILIMAP_NO_ERROR)
            return errorFor(r, ImapErrorCode::Protocol, QStringLiteral("CAPABILITY"), CommandTarget::Session);
    }
    const std::optional<BearerMechanism> mechanism = bearerMechanismOf(imap_);
    if (!mechanism)
        return {ImapErrorCode::Authentication,
                QStringLiteral("The server offers no sign-in by token (XOAUTH2 or OAUTHBEARER)."),
                {},
                {},
                ErrorScope::Account};
    const QByteArray user = config.username.toUtf8();
    // Empty on the first pass. On the second it carries the token the server turned down, so that
    // accessToken() knows which one not to hand out again.
    QString refused;
    for (int attempt = 0; attempt < 2; ++attempt) {
        using Outcome = oauth::AccessTokens::Answer::Outcome;
        oauth::AccessTokens::Answer answer =
            config.tokens->accessToken(cancelFd_, config.timeoutSeconds, refused);
        switch (answer.outcome) {
            case Outcome::Given:
                break;
            case Outcome::SignInAgain:
            case Outcome::Refused:
                return {ImapErrorCode::Authentication, answer.reason, {}, {}, ErrorScope::Account};
            // Failing to obtain a token counts against the connection, whereas a refusal or a
            // needed new sign-in, above, counts against the account.
            case Outcome::Failed:
                return {ImapErrorCode::Connection, answer.reason, {}, {}, ErrorScope::Connection};
            case Outcome::TimedOut:
                return {ImapErrorCode::Timeout, answer.reason, {}, {}, ErrorScope::Connection};
            case Outcome::Cancelled:
                return {ImapErrorCode::Cancelled, answer.reason, {}, {}};
        }
        QByteArray token = answer.token.toUtf8();
        const int r = authenticateWithBearer(imap_, *mechanism, user, token);
        token.fill('\0');
        if (r == MAILIMAP_NO_ERROR) return {};
        // Only a refused sign-in earns a second attempt; after a lost stream, for instance, a
        // fresh token would change nothing. On the second pass every failure is final.
        if (r != MAILIMAP_ERROR_LOGIN || attempt == 1)
            return errorFor(r, ImapErrorCode::Authentication, QStringLiteral("the sign-in"),
                            CommandTarget::Session);
        refused = std::move(answer.token);
    }
    return {};
}

// Called in worker thread. NAMESPACE when offered, else the delimiter that
// LIST "" "" reports, with an empty prefix.
void ImapConnection::learnNamespace() {
    {
        // The lock is not held during the commands below, so a slow server does not block other
        // users of the shared data. Two connections may therefore both ask, and the later answer
        // is kept.
        std::lock_guard lock(shared_->mutex);
        if (shared_->defaultNamespace) return;
    }
    ImapNamespace ns;
    // Stays false when neither command gives an answer; nothing is stored then, and the next call
    // asks again.
    bool known = false;
    if (mailimap_has_namespace(imap_)) {
        mailimap_namespace_data* data = nullptr;
        if (mailimap_namespace(imap_, &data) == MAILIMAP_NO_ERROR && data) {
            // Only the first personal namespace is used, even if the server lists several.
            if (data->ns_personal && clist_begin(data->ns_personal->ns_data_list)) {
                auto* info = static_cast<mailimap_namespace_info*>(
                    clist_content(clist_begin(data->ns_personal->ns_data_list)));
                ns.prefix = decodeModifiedUtf7(QByteArray(info->ns_prefix));
                if (info->ns_delimiter) ns.delimiter = QLatin1Char(info->ns_delimiter);
                known = true;
            }
            mailimap_namespace_data_free(data);
        }
    }
    if (!known) {
        clist* list = nullptr;
        if (mailimap_list(imap_, "", "", &list) == MAILIMAP_NO_ERROR && list) {
            if (clist_begin(list)) {
                auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(clist_begin(list)));
                // A server without a hierarchy reports no delimiter; the default of ImapNamespace
                // then stays, and the answer still counts as known.
                if (mb->mb_delimiter) ns.delimiter = QLatin1Char(mb->mb_delimiter);
                known = true;
            }
            mailimap_list_result_free(list);
        }
    }
    if (known) {
        std::lock_guard lock(shared_->mutex);
        shared_->defaultNamespace = ns;
    }
}

// Called in worker thread. EXAMINE (read-only: a backup never changes the
// mailbox); skipped when the folder is already open, unless the caller needs
// a fresh view of the folder (a listing must see messages added meanwhile).
ImapError ImapConnection::selectFolder(const QString& folder, bool forceReselect) {
    Q_ASSERT(std::this_thread::get_id() == thread_.get_id());
    const QByteArray encoded = encodeModifiedUtf7(folder);
    // Both sides are in modified UTF-7, the form selected_ is stored in.
    if (!forceReselect && encoded == selected_) return {};
    // Cleared before the command because a failed EXAMINE leaves no folder open on the server;
    // keeping the old name would let a later call skip an EXAMINE it needs.
    selected_.clear();
    countExamine(folder);
    const int r = mailimap_examine(imap_, encoded.constData());
    if (r != MAILIMAP_NO_ERROR) {
        return errorFor(r, ImapErrorCode::NonExistentFolder,
                        QStringLiteral("to open the folder \"%1\"").arg(folder), CommandTarget::Folder);
    }
    selected_ = encoded;
    return {};
}

}  // namespace mk::mail
