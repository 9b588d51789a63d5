#pragma once
#include <QIcon>

namespace mk {

// The status-bar icon, drawn so it stays sharp at any tray size.
QIcon statusIcon();

}  // namespace mk
