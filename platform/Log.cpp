#include "platform/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <atomic>
#include <cerrno>

#include "platform/Terminal.h"

namespace mk {

namespace {
std::atomic<bool> g_echo{false};

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing log write
        }
        p += n;
        left -= n;
    }
}
}  // namespace

void mkLog(const QString& message) {
    QString oneLine = message;
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toUtf8() +
                            " Morrowkeep[" + QByteArray::number(qint64(::getpid())) + ":" +
                            QByteArray::number(qint64(::syscall(SYS_gettid))) + "] " + oneLine.toUtf8() + "\n";
    writeAll(STDERR_FILENO, line);
    if (g_echo.load() && terminalFd() != STDERR_FILENO) writeAll(terminalFd(), line);
}

void setLogEchoToTerminal(bool on) { g_echo.store(on); }

void installQtMessageHandler() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) { mkLog(msg); });
}

void writeToTerminal(const QString& text) { writeAll(terminalFd(), text.toUtf8()); }

}  // namespace mk
