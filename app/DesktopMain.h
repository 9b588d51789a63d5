#pragma once

namespace mk {

// Runs the tray application until it quits; returns the exit code.
int runDesktop(int& argc, char** argv);

}  // namespace mk
