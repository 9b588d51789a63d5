#pragma once
#include <QString>

namespace mk::paths {

// Per-user locations, read from the environment on every call so that tests
// and the demo can point them elsewhere. XDG_CONFIG_HOME / XDG_DATA_HOME fall
// back to ~/.config and ~/.local/share as the XDG base directory rules say.
QString configHome();
QString dataHome();

QString settingsFile();           // $XDG_CONFIG_HOME/Morrowkeep/Morrowkeep.plist
QString applicationSupportDir();  // $XDG_DATA_HOME/Morrowkeep
QString documentsDir();           // $XDG_DATA_HOME/Morrowkeep/Documents
QString transactionLogFile();     // documentsDir()/console.txt
QString autostartDir();           // $XDG_CONFIG_HOME/autostart

// Creates dir with its missing parents, each made private (0700, see
// PrivateFiles.h); false (and one log line) when that fails.
bool ensureDir(const QString& dir);

}  // namespace mk::paths
