/*
 * Sends results to standard output, and errors and progress to the saved terminal, passing the
 * caller's text through printable. A single process-wide flag records whether a progress line is
 * on screen; printing a result or an error erases that line first, and the next show draws it
 * again below.
 */
#include "platform/CommandOutput.h"

#include <unistd.h>

#include <QStringList>
#include <atomic>

#include "platform/FileIo.h"
#include "platform/Terminal.h"

namespace mk::command_output {

namespace {
constexpr qint64 kRedrawMs = 100;
// Whether a progress line is drawn on the terminal without its line break.
std::atomic<bool> g_lineOpen{false};

// Returns to the first column and clears to the end of the line.
const QByteArray kEraseLine = "\r\x1b[K";

void closeOpenLine() {
    // The exchange lets just one of several concurrent callers erase the line.
    if (g_lineOpen.exchange(false)) writeFully(terminalFd(), kEraseLine);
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

bool progressShown() { return ::isatty(terminalFd()) == 1; }

void printLine(const QString& line) {
    closeOpenLine();
    writeFully(STDOUT_FILENO, printable(line).toUtf8() + '\n');
}

void printError(const QString& text) {
    closeOpenLine();
    QByteArray lines;
    // printable keeps line breaks, so "a\nb" comes out as two lines, each with the prefix.
    for (const QString& line : printable(text).split(QLatin1Char('\n')))
        lines += "morrowkeep: " + line.toUtf8() + '\n';
    writeFully(terminalFd(), lines);
}

void ProgressLine::show(const QString& text) {
    if (!progressShown()) return;
    // The delay applies only while a line is on screen: after printLine has erased it, the next
    // show draws at once.
    if (g_lineOpen.load() && sinceDrawn_.isValid() && sinceDrawn_.elapsed() < kRedrawMs) return;
    sinceDrawn_.start();
    // The erase sequence is added after filtering, as printable would replace its escape
    // character.
    writeFully(terminalFd(), kEraseLine + printable(text).toUtf8());
    g_lineOpen.store(true);
}

void ProgressLine::settle(const QString& text) { printLine(text); }

void ProgressLine::clear() { closeOpenLine(); }

}  // namespace mk::command_output
