#pragma once

namespace mk {

// Starts the tray application in this process; returns its exit code.
using DesktopStart = int (*)(int& argc, char** argv);

// What both executables do first and how they tell the commands apart: the
// process-wide settings, the command line, help and version, the headless
// commands in this process, and the desktop through `startDesktop`.
int processMain(int argc, char** argv, DesktopStart startDesktop);

// Replaces this process with the tray application's executable,
// paths::desktopProgram(). Returns only
// when that failed, with the exit code after saying why.
int execDesktop(int& argc, char** argv);

}  // namespace mk
