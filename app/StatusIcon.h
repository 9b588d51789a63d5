#pragma once
#include <QIcon>

namespace mk {

// The status-bar icon, drawn so it stays sharp at any tray size; `busy` adds
// the badge it wears while a backup runs.
QIcon statusIcon(bool busy = false);

}  // namespace mk
