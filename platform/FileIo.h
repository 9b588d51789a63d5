#pragma once
#include <QByteArray>

namespace mk {

// Writes all of `bytes` to `fd`, going on after short writes and signals.
// False on an error, with errno set.
bool writeFully(int fd, const QByteArray& bytes);

}  // namespace mk
