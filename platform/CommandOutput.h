#pragma once
#include <QElapsedTimer>
#include <QString>

// What a command run from a terminal (`morrowkeep --backup-now`, `--verify`,
// ...) says, so that every command reads the same way:
// - its own lines (what it did, its progress, its summary) on standard output,
//   so `morrowkeep --backup-now > report.txt` keeps a clean report;
// - what went wrong on the terminal's standard error, starting "morrowkeep: "
//   (printError), and alerts for the person there as they are (tell);
// - log lines never: they stay in the transaction log, which has taken over
//   standard error (see Logger).
namespace mk::command_output {

// `text` with every control character but line break and tab (C0, DEL, C1,
// and so the start of every escape sequence) replaced by U+FFFD: names a
// server or a file chose (folders, subjects) can neither redraw nor recolour
// the terminal. printLine, printError, tell and ProgressLine apply it.
QString printable(const QString& text);

// One line of the command's own output (a line break is added).
void printLine(const QString& line);

// One line about a problem, on the terminal's standard error, prefixed with
// "morrowkeep: " (a line break is added).
void printError(const QString& line);

// A message for the person at the terminal (an alert, a question's answer),
// on the terminal's standard error as it is (a line break is added).
void tell(const QString& line);

// Whether standard output is a terminal (progress may redraw itself there).
bool outputIsTerminal();

// A line that shows work in progress. On a terminal it redraws itself in
// place, at most a few times a second; into a file or a pipe it prints
// nothing until `settle` gives its final text as a plain line. printLine and
// printError clear it first, so it never leaves a half-drawn line behind.
class ProgressLine {
  public:
    // Redraws the line with `text` (terminal only; may skip a redraw that
    // comes too soon after the last).
    void show(const QString& text);
    // Ends the line with its final `text`, which every kind of output keeps.
    void settle(const QString& text);
    // Removes what was drawn, leaving no line.
    void clear();

  private:
    QElapsedTimer sinceDrawn_;
};

}  // namespace mk::command_output
