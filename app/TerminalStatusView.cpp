#include "app/TerminalStatusView.h"

#include <unistd.h>

#include "platform/Log.h"
#include "platform/Terminal.h"

namespace mk {

namespace {
constexpr qint64 kRedrawMs = 100;  // a redraw per message would slow a fast run down
}

TerminalStatusView::TerminalStatusView() : interactive_(::isatty(terminalFd()) == 1) { sinceRedraw_.start(); }

void TerminalStatusView::endProgressLine() {
    if (progressShown_) writeToTerminal(QStringLiteral("\n"));
    progressShown_ = false;
}

void TerminalStatusView::setStatusTitle(const QString& title) {
    if (title == title_) return;
    const bool progress = title.startsWith(QLatin1String("Processing "));
    title_ = title;
    // Progress texts are drawn by showProgress; every other status is a line of its own.
    if (progress) return;
    endProgressLine();
    writeToTerminal(title + QLatin1Char('\n'));
}

void TerminalStatusView::showProgress(qint64 done, qint64 total, const QString& folder) {
    const bool newFolder = folder != lastFolder_;
    const bool last = done == total;
    if (!newFolder && !last && sinceRedraw_.elapsed() < kRedrawMs) return;
    sinceRedraw_.restart();
    if (newFolder) endProgressLine();
    lastFolder_ = folder;
    const QString line = QStringLiteral("%1: %2 of %3 messages").arg(folder).arg(done).arg(total);
    if (interactive_) {
        writeToTerminal(QStringLiteral("\r\x1b[K") + line);
        progressShown_ = true;
        if (last) endProgressLine();
    } else if (newFolder || last) {
        writeToTerminal(line + QLatin1Char('\n'));
    }
}

}  // namespace mk
