#include "platform/CommandOutput.h"

#include <unistd.h>

#include <atomic>

#include "platform/FileIo.h"
#include "platform/Terminal.h"

namespace mk::command_output {

namespace {
constexpr qint64 kRedrawMs = 100;
// Whether a progress line is drawn on standard output without its line break.
std::atomic<bool> g_lineOpen{false};

const QByteArray kEraseLine = "\r\x1b[K";

void closeOpenLine() {
    if (g_lineOpen.exchange(false)) writeFully(STDOUT_FILENO, kEraseLine);
}
}  // namespace

QString printable(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void printLine(const QString& line) {
    closeOpenLine();
    writeFully(STDOUT_FILENO, printable(line).toUtf8() + '\n');
}

void tell(const QString& line) {
    closeOpenLine();
    writeFully(terminalFd(), printable(line).toUtf8() + '\n');
}

void printError(const QString& line) { tell(QStringLiteral("morrowkeep: ") + line); }

void ProgressLine::show(const QString& text) {
    if (!outputIsTerminal()) return;
    if (g_lineOpen.load() && sinceDrawn_.isValid() && sinceDrawn_.elapsed() < kRedrawMs) return;
    sinceDrawn_.start();
    writeFully(STDOUT_FILENO, kEraseLine + printable(text).toUtf8());
    g_lineOpen.store(true);
}

void ProgressLine::settle(const QString& text) { printLine(text); }

void ProgressLine::clear() { closeOpenLine(); }

}  // namespace mk::command_output
