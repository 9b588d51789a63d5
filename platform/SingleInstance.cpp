#include "platform/SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>

#include "platform/Log.h"

namespace mk {

namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kReopen = "reopen\n";

// `server` is a socket path (serverName()).
bool sendReopen(const QString& server) {
    QLocalSocket other;
    other.connectToServer(server);
    if (!other.waitForConnected(kConnectTimeoutMs)) return false;
    other.write(kReopen);
    other.waitForBytesWritten(kConnectTimeoutMs);
    other.disconnectFromServer();
    return true;
}
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(serverName(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("reopen")) emit reopenRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::serverName(const QString& name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QLatin1Char('/') + name;
    return name;
}

bool SingleInstance::isRunning(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(serverName(name));
    return probe.waitForConnected(kConnectTimeoutMs);
}

bool SingleInstance::requestReopen(const QString& name) { return sendReopen(serverName(name)); }

bool SingleInstance::claim() {
    if (sendReopen(name_)) return false;
    // Nobody answered: a socket file left by a crashed instance is stale.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_)) {
        QLocalServer::removeServer(name_);
        if (!server_.listen(name_))
            mkLog(QStringLiteral("Single-instance claim failed: %1").arg(server_.errorString()));
    }
    return true;
}

}  // namespace mk

// Compiled here rather than with the other meta-object code of this library,
// so that programs without a single instance link no local-socket code.
#include "moc_SingleInstance.cpp"
