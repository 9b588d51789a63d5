#pragma once
#include <QElapsedTimer>
#include <QString>

// What a command run from a terminal (`morrowkeep --backup-now`, `--verify`,
// ...) says, the same way for every command:
// - results (what it did, one line each, and its summary) on standard
//   output and nothing else there, so `morrowkeep --backup-now > report.txt`
//   keeps a clean report (printLine);
// - errors on standard error, every line starting "morrowkeep: " (printError);
// - progress on standard error while it is a terminal: one line that redraws
//   itself (ProgressLine). Into a file or a pipe, standard error carries
//   errors alone;
// - log lines never: they stay in the transaction log, which has taken over
//   standard error (see Logger), so both go to the saved terminal (terminalFd).
// A command exits 0 when it did everything it was asked; otherwise at least
// one error line says why.
namespace mk::command_output {

// `text` with every control character but line break and tab (C0, DEL, C1,
// and so the start of every escape sequence) replaced by U+FFFD: names a
// server or a file chose (folders, subjects) can neither redraw nor recolour
// the terminal. printLine, printError and ProgressLine apply it.
QString printable(const QString& text);

// One line of the command's results on standard output (a line break is added).
void printLine(const QString& line);

// An error on standard error, each of its lines prefixed with "morrowkeep: "
// (a line break is added).
void printError(const QString& text);

// Whether progress is shown: standard error is a terminal.
bool progressShown();

// A line that shows work in progress on standard error. On a terminal it
// redraws itself in place, at most a few times a second; into a file or a
// pipe it prints nothing. printLine and printError clear it first, so it
// never leaves a half-drawn line behind.
class ProgressLine {
  public:
    // Redraws the line with `text` (terminal only; may skip a redraw that
    // comes too soon after the last).
    void show(const QString& text);
    // Removes the line and prints `text` as a result, which every kind of
    // output keeps.
    void settle(const QString& text);
    // Removes what was drawn, leaving no line.
    void clear();

  private:
    QElapsedTimer sinceDrawn_;
};

}  // namespace mk::command_output
