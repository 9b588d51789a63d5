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
// in with Google. The size lets a program refuse a module from another build.
struct Functions {
    size_t functionsSize;
    void (*postForm)(const QUrl& url, const QByteArray& form, qint64 maxBody, int timeoutMs, QObject* context,
                     std::function<void(const Answer&)> done);
    QObject* (*listenLoopback)(QObject* parent, qint64 maxHead, Responder respond, quint16* port, QString* error);
};

}  // namespace mk::http

// The module's entry point, the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const mk::http::Functions* morrowkeep_http_functions();
