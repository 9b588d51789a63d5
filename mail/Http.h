#pragma once
#include "mail/HttpModule.h"

// The program's side of the HTTP module: loaded on first use.
namespace mk::http {

// POSTs an application/x-www-form-urlencoded body to `url` (redirects are
// not followed); `done` runs once on this thread, unless `context` is gone.
void postForm(const QUrl& url, const QByteArray& form, qint64 maxBody, int timeoutMs, QObject* context,
              std::function<void(const Answer&)> done);

// Listens on 127.0.0.1 at a free port (`port`), each request answered by
// `respond` (its head at most `maxHead` bytes); deleting the returned
// object (a child of `parent`) stops listening. Null with `error` when it
// cannot listen.
QObject* listenLoopback(QObject* parent, qint64 maxHead, Responder respond, quint16* port, QString* error);

}  // namespace mk::http
