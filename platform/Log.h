#pragma once
#include <QString>

namespace mk {

// The system log call: one message, one line on standard error, prefixed with
// "yyyy-MM-dd HH:mm:ss.zzz Morrowkeep[pid:tid] ". Safe from any thread; each
// call is a single write(2) so lines from different threads never interleave.
void mkLog(const QString& message);

// Routes qDebug/qWarning/... through mkLog so Qt's own messages get the same
// prefix and land in the transaction log too.
void installQtMessageHandler();

// Headless runs: every log line also goes to the terminal, so a person at a
// terminal sees what the transaction log records.
void setLogEchoToTerminal(bool on);

// Calls `check` after every kLinesPerGrowthCheck log lines, from the thread
// that wrote the line (the transaction log keeps its file small with it).
// Null stops the calls.
inline constexpr unsigned kLinesPerGrowthCheck = 128;
void setLogGrowthCheck(void (*check)());

// Writes text unchanged to the user's terminal: the standard error the process
// started with, even after the transaction log took standard error over.
void writeToTerminal(const QString& text);

}  // namespace mk
