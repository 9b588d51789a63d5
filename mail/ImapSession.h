#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "mail/ImapAppend.h"
#include "mail/ImapTypes.h"

namespace mk::mail {

class ImapSessionPrivate;
class PendingPassword;
namespace oauth {
class AccessTokens;
}
class ImapOperation;
struct ImapJob;

// Receives every protocol exchange: (connection number, type, bytes). Called
// on a worker thread. The LOGIN exchange never reaches it.
using ConnectionLogger = std::function<void(int connection, ConnectionLogType type, const QByteArray& bytes)>;

// Base of every operation. Called in main thread only.
class ImapOperation : public std::enable_shared_from_this<ImapOperation> {
  public:
    virtual ~ImapOperation() = default;
    // After cancel() the completion (and any per-message handler) never runs.
    void cancel();
    bool isCancelled() const { return cancelled_; }

  protected:
    friend class ImapSessionPrivate;
    bool cancelled_ = false;
    std::weak_ptr<ImapSessionPrivate> session_;
    quint64 id_ = 0;
    std::shared_ptr<ImapJob> job_;  // what the session runs for this operation
};

template <class Result>
class ImapResultOperation : public ImapOperation {
  public:
    using Completion = std::function<void(const ImapError& error, const Result& result)>;
    // Queues the operation; `done` runs on the main thread, dropped when
    // `context` has been destroyed by then.
    void start(QObject* context, Completion done);

  protected:
    friend class ImapSessionPrivate;
    QPointer<QObject> context_;
    bool guarded_ = false;  // a context was given: drop the completion once it is gone
    Completion done_;
};

struct Unit {};

using CheckAccountOperation = ImapResultOperation<Unit>;
using FetchFoldersOperation = ImapResultOperation<QList<ImapFolder>>;
using FetchMessagesOperation = ImapResultOperation<MessageListing>;
using AppendOperation = ImapResultOperation<AppendResult>;
using FetchUidsOperation = ImapResultOperation<UidListing>;
using FetchFolderStatusOperation = ImapResultOperation<QList<FolderStatus>>;

// Downloads many messages of one folder with few round trips: UID sets bounded
// by count and total size. Each message's bytes go to the handler in request
// order, once, as soon as it and those before it have arrived whole, so a
// connection lost in the middle of an answer keeps what came before it; a UID
// the server no longer has is reported with empty bytes and `missing` true.
// The completion runs once at the end (or at the first error), after the
// handler's last call.
class FetchContentsOperation : public ImapResultOperation<Unit> {
  public:
    using MessageHandler = std::function<void(quint32 uid, const QByteArray& bytes, bool missing)>;
    void setMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

  private:
    friend class ImapSessionPrivate;
    MessageHandler handler_;
};

struct ContentRequest {
    quint32 uid = 0;
    quint64 size = 0;  // from the listing; bounds each batch's total size
};

// An asynchronous IMAP session: up to three connections, each a worker thread
// owning one libetpan session, signed in on first use. TLS from the first byte,
// certificate chain and host name always verified. Destroying the session
// cancels its operations and closes its connections.
class ImapAsyncSession : public QObject {
    Q_OBJECT
  public:
    explicit ImapAsyncSession(QObject* parent = nullptr);
    ~ImapAsyncSession() override;

    // "host" or "host:port"; a port given here wins over setPort().
    void setHostname(const QString& host);
    void setPort(int port);  // 993 by default
    void setUsername(const QString& user);
    void setPassword(const QString& password);
    // The password, handed over later: connections set up TLS meanwhile and
    // wait for it at LOGIN. Wins over setPassword().
    void setPendingPassword(std::shared_ptr<PendingPassword> password);
    // Sign in with OAuth 2.0 access tokens (AUTHENTICATE XOAUTH2 or
    // OAUTHBEARER) instead of a password. Wins over both password setters.
    void setAccessTokens(std::shared_ptr<oauth::AccessTokens> tokens);
    void setConnectionLogger(ConnectionLogger logger);
    void setMaximumConnections(int count);  // 1..3, default 3
    void setTimeout(int seconds);           // inactivity limit, default 60
    // Bounds of one UID FETCH of fetchMessagesContentOperation: at most
    // `maxCount` messages and `maxBytes` of listed size (default 500, 2 MB).
    void setContentBatchLimits(int maxCount, quint64 maxBytes);

    QString hostname() const;
    int port() const;
    QString username() const;
    // Connections open or opening right now (at most the maximum).
    int connectionCount() const;

    // Known once the folders were listed; nothing before.
    std::optional<ImapNamespace> defaultNamespace() const;

    std::shared_ptr<CheckAccountOperation> checkAccountOperation();
    std::shared_ptr<FetchFoldersOperation> fetchAllFoldersOperation();
    // Every message of the folder: UID, flags, header Date and Message-ID,
    // internal date, size, and Gmail labels and message id when offered; with
    // the folder's UIDVALIDITY and UIDNEXT.
    std::shared_ptr<FetchMessagesOperation> fetchMessagesByUIDOperation(const QString& folder);
    // The same fields for some UIDs only: one slice of a folder.
    std::shared_ptr<FetchMessagesOperation> fetchMessagesByUIDOperation(const QString& folder,
                                                                        const UidRuns& uids);
    // The folder's UIDs from `fromUid` on (all of them from 1), with its
    // UIDVALIDITY and UIDNEXT: what a listing in slices starts from.
    std::shared_ptr<FetchUidsOperation> fetchUidsOperation(const QString& folder, quint32 fromUid = 1);
    // UID, flags and (with Gmail's extensions) labels of the messages below
    // `belowUid` whose flags or labels changed since the mod-sequence
    // `sinceModSeq` (CONDSTORE), without listing the others.
    std::shared_ptr<FetchMessagesOperation> fetchFlagChangesOperation(const QString& folder, quint32 belowUid,
                                                                      quint64 sinceModSeq);
    // STATUS (UIDVALIDITY, UIDNEXT, MESSAGES and, with CONDSTORE, HIGHESTMODSEQ)
    // of every folder, on one connection, without opening any of them.
    std::shared_ptr<FetchFolderStatusOperation> fetchFolderStatusOperation(const QStringList& folders);
    std::shared_ptr<FetchContentsOperation> fetchMessagesContentOperation(
        const QString& folder, const QList<ContentRequest>& messages);
    // An upload with its internal date, which can make a missing folder first.
    std::shared_ptr<AppendOperation> appendOperation(const AppendRequest& request);

    // While a folder is held, its operations wait for the connection that
    // opened it and other work keeps off that connection, so the folder is
    // opened once however many operations it takes; a folder not held goes
    // back to its connection when that one is idle. Release it once done.
    void holdFolder(const QString& folder);
    void releaseFolder(const QString& folder);

    void cancelAllOperations();
    // Opens and signs in every connection not open yet, in the background, so
    // the operations that follow find them ready.
    void openAllConnections();

  private:
    std::shared_ptr<ImapSessionPrivate> d;
};

}  // namespace mk::mail
