#pragma once
#include <QString>

// Morrowkeep Helper, the program the session runs at login: it starts
// Morrowkeep unless Morrowkeep already runs, and ends. It finds Morrowkeep
// beside itself, so an installation moved as a whole still works.
namespace mk::launcher {

// The file name of the main program, beside the launcher.
inline constexpr const char* kMainAppName = "morrowkeep";

enum class Outcome { AlreadyRunning, Started, Failed };

// Starts the main program `launcherDir`/morrowkeep unless the instance named
// `appId` answers; that one is asked to bring its window back. A start that fails is reported on standard
// error and in the transaction log.
Outcome applicationDidFinishLaunching(const QString& appId, const QString& launcherDir);

}  // namespace mk::launcher
