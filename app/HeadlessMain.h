#pragma once
#include "app/CommandLine.h"

namespace mk {

// --backup-now found another backup of the same data running.
inline constexpr int kExitBackupRunning = 3;
// `--backup-now` stopped at Gmail's daily limit of an account; the next run continues.
inline constexpr int kExitBackupInterrupted = 4;

// Runs one command without a window (cron, servers, tests); returns the exit code.
int runHeadless(int& argc, char** argv, const CommandLine& command);

}  // namespace mk
