#pragma once

namespace mk {

// The descriptor that reaches the user's terminal. Normally 2; once the
// transaction log has redirected standard error it is the saved duplicate.
int terminalFd();
void setTerminalFd(int fd);

}  // namespace mk
