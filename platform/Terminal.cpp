/*
 * Keeps one process-wide descriptor in an atomic; storing zero or less restores standard error.
 */
#include "platform/Terminal.h"

#include <unistd.h>

#include <atomic>

namespace mk {

namespace {
std::atomic<int> g_terminalFd{STDERR_FILENO};
}

int terminalFd() { return g_terminalFd.load(); }
void setTerminalFd(int fd) { g_terminalFd.store(fd > 0 ? fd : STDERR_FILENO); }

}  // namespace mk
