#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace mk::http {

// What an HTTP request got: the status and at most `maxBody` bytes of the
// body, or status 0 and why no answer came.
struct Answer {
    int status = 0;
    QByteArray body;
    QString error;
};

// Answers one request that reached the loopback listener: given its head
// (request line and headers, or what came of them when `tooLarge`), the whole
// response to write before the connection closes; empty drops the connection.
using Responder = std::function<QByteArray(const QByteArray& head, bool tooLarge)>;

// What the HTTP module offers: Qt Network loads only in a process that signs
// in with Google.
struct Functions {
    size_t layout;  // kLayout of the module's build
    void (*postForm)(const QUrl& url, const QByteArray& form, qint64 maxBody, int timeoutMs, QObject* context,
                     std::function<void(const Answer&)> done);
    QObject* (*listenLoopback)(QObject* parent, qint64 maxHead, Responder respond, quint16* port,
                               QString* error);
};

// What a program and a module of another build would disagree on.
inline constexpr size_t kLayout = sizeof(Functions) + (sizeof(Answer) << 16);

}  // namespace mk::http

// The module's entry point, the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const mk::http::Functions* morrowkeep_http_functions();
