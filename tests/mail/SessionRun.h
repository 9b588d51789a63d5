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

}  // namespace mk::test
