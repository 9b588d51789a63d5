/*
 * Stamps each message with the local time, process id and thread id and writes it to standard
 * error, with a second copy to the terminal when echo is on. Qt's own messages take the same path
 * once the handler is installed. The shared settings and the line counter are atomics, because any
 * thread may log while another changes them.
 */
#include "platform/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <atomic>

#include "platform/FileIo.h"
#include "platform/Terminal.h"

namespace mk {

namespace {
std::atomic<bool> g_echo{false};
std::atomic<void (*)()> g_growthCheck{nullptr};
std::atomic<unsigned> g_lines{0};
}  // namespace

void mkLog(const QString& message) {
    QString oneLine = message;
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toUtf8() +
                            " Morrowkeep[" + QByteArray::number(qint64(::getpid())) + ":" +
                            QByteArray::number(qint64(::syscall(SYS_gettid))) + "] " + oneLine.toUtf8() +
                            "\n";
    writeFully(STDERR_FILENO, line);
    if (g_echo.load() && terminalFd() != STDERR_FILENO) writeFully(terminalFd(), line);
    // Lines count only while a check is installed; it runs when the counter reaches 128, 256 and
    // so on.
    if (auto check = g_growthCheck.load(); check && ++g_lines % kLinesPerGrowthCheck == 0) check();
}

void setLogGrowthCheck(void (*check)()) { g_growthCheck.store(check); }

void setLogEchoToTerminal(bool on) { g_echo.store(on); }

void installQtMessageHandler() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) { mkLog(msg); });
}

void writeToTerminal(const QString& text) { writeFully(terminalFd(), text.toUtf8()); }

}  // namespace mk
