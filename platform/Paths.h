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

// The program's own files, found from where the running executable is: the
// same layout below any prefix (/usr, /usr/local, ~/.local) and in the build
// tree, so an installed copy works wherever it was installed.
QString installPrefix();    // the folder above bin/ or libexec/morrowkeep/
QString launcherProgram();  // <prefix>/bin/morrowkeep-launcher
QString desktopProgram();   // <prefix>/libexec/morrowkeep/morrowkeep-desktop
QString dataDir();          // <prefix>/share/morrowkeep
QString userGuideFile();    // dataDir()/user-guide.html
QString iconThemeDir();     // <prefix>/share/icons
// <prefix>/libexec/morrowkeep/<name>.so: a part loaded when first needed.
QString moduleFile(const QString& name);

// Creates dir with its missing parents, each made private (0700, see
// PrivateFiles.h); false (and one log line) when that fails.
bool ensureDir(const QString& dir);

}  // namespace mk::paths
