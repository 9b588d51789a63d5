// HTTP over Qt Network, built into the module that a process loads when it
// first talks to the sign-in server (mail/Http.cpp): a backup with a password
// never loads Qt Network and what it brings (Kerberos, proxy lookup, Brotli).
#include "mail/HttpModule.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace mk::http {

namespace {

QNetworkAccessManager& network() {
    static auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

void postForm(const QUrl& url, const QByteArray& form, qint64 maxBody, int timeoutMs, QObject* context,
              std::function<void(const Answer&)> done) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(timeoutMs);
    // Never sent elsewhere: a redirect could carry the form to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network().post(request, form);
    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, maxBody, done = std::move(done)] {
        reply->deleteLater();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->read(maxBody);
        if (answer.status == 0) answer.error = reply->errorString();
        if (guard) done(answer);
    });
}

QObject* listenLoopback(QObject* parent, qint64 maxHead, Responder respond, quint16* port, QString* error) {
    auto* server = new QTcpServer(parent);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        *error = server->errorString();
        delete server;
        return nullptr;
    }
    *port = server->serverPort();
    QObject::connect(server, &QTcpServer::newConnection, server, [server, maxHead, respond] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // Owned by the listener's owner: closing the listener leaves an answer being written.
            socket->setParent(server->parent());
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, maxHead, respond] {
                const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                const bool tooLarge = head.size() > maxHead;
                if (!tooLarge && !head.contains("\r\n\r\n")) {
                    socket->setProperty("head", head);
                    return;
                }
                socket->setProperty("head", QByteArray());
                const QByteArray response = respond(head, tooLarge);
                if (response.isEmpty()) {
                    socket->abort();
                    return;
                }
                socket->write(response);
                socket->disconnectFromHost();
            });
        }
    });
    return server;
}

const Functions kFunctions{kLayout, postForm, listenLoopback};

}  // namespace
}  // namespace mk::http

const mk::http::Functions* morrowkeep_http_functions() { return &mk::http::kFunctions; }
