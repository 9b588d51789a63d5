#pragma once
#include "app/CommandLine.h"

namespace mk {

// Runs one command without a window (cron, servers, tests); returns the exit code.
int runHeadless(int& argc, char** argv, const CommandLine& command);

}  // namespace mk
