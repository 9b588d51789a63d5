#pragma once
#include <QtTest>
#include <memory>
#include <utility>

#include "mail/ImapSession.h"

namespace mk::test {

// A TLS session signed in as the test server's user (DovecotServer or
// ScriptedImapServer), with another password when one is given.
template <class Server>
std::unique_ptr<mail::ImapAsyncSession> sessionFor(const Server& server,
                                                   const QString& password = QString()) {
    auto session = std::make_unique<mail::ImapAsyncSession>();
    session->setHostname(server.hostAndPort());
    session->setUsername(server.user());
    session->setPassword(password.isEmpty() ? server.password() : password);
    return session;
}

// Starts an operation and waits for its completion.
template <class Result, class Op>
std::pair<mail::ImapError, Result> run(const std::shared_ptr<Op>& op, QObject* context,
                                       int timeoutMs = 20000) {
    bool done = false;
    std::pair<mail::ImapError, Result> out;
    op->start(context, [&](const mail::ImapError& error, const Result& result) {
        out = {error, result};
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs)) out.first.text = QStringLiteral("no completion");
    if (!done) out.first.code = mail::ImapErrorCode::Protocol;
    return out;
}

// One message's bytes, downloaded as the backup downloads them (a batch of
// one); `missing` when the server no longer has it.
struct FetchedMessage {
    mail::ImapError error;
    QByteArray bytes;
    bool missing = false;
};
inline FetchedMessage fetchContent(mail::ImapAsyncSession& session, const QString& folder, quint32 uid,
                                   QObject* context, int timeoutMs = 20000) {
    FetchedMessage fetched;
    auto op = session.fetchMessagesContentOperation(folder, {{uid, 0}});
    op->setMessageHandler([&](quint32, const QByteArray& bytes, bool missing) {
        fetched.bytes = bytes;
        fetched.missing = missing;
    });
    fetched.error = run<mail::Unit>(op, context, timeoutMs).first;
    return fetched;
}

// An upload as a restore makes it, without a date or a folder made for it.
inline std::pair<mail::ImapError, mail::AppendResult> append(mail::ImapAsyncSession& session,
                                                             const QString& folder, const QByteArray& message,
                                                             int flags, QObject* context) {
    mail::AppendRequest request;
    request.folder = folder;
    request.message = message;
    request.flags = flags;
    return run<mail::AppendResult>(session.appendOperation(request), context);
}

}  // namespace mk::test
