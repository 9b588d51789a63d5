/*
 * Works out where per-user files and the program's own files lie, by appending fixed names to a
 * few roots. Environment variables or the home folder give the per-user roots, and the running
 * executable's folder gives the install prefix. Nothing is cached, so a changed environment shows
 * in the next call. Only ensureDir() creates anything; the other functions return names whether or
 * not something exists there.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "BuildInfo.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace mk::paths {

namespace {
// An unset, empty or relative variable gives the folder under home. cleanPath drops a trailing
// slash, so "/data/" becomes "/data" and the names appended later follow a single slash.
QString envOr(const char* name, const QString& fallbackUnderHome) {
    const QString value = qEnvironmentVariable(name);
    // XDG: a relative value is invalid and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + "/" + fallbackUnderHome);
}
}  // namespace

QString configHome() { return envOr("XDG_CONFIG_HOME", ".config"); }
QString dataHome() { return envOr("XDG_DATA_HOME", ".local/share"); }

QString settingsFile() { return configHome() + "/Morrowkeep/Morrowkeep.plist"; }
QString applicationSupportDir() { return dataHome() + "/Morrowkeep"; }
QString documentsDir() { return applicationSupportDir() + "/Documents"; }
QString transactionLogFile() { return documentsDir() + "/console.txt"; }
QString autostartDir() { return configHome() + "/autostart"; }

QString installPrefix() {
    // Read from the kernel rather than QCoreApplication: `morrowkeep` asks
    // before any application object exists.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString dir = QFileInfo(self).absolutePath();
    for (const char* below : {build::kLibexecDir, build::kBinDir}) {
        // The slash in front makes whole folder names match: "/usr/sbin" does not end in "/bin".
        // With "libexec/morrowkeep", the folder "/usr/libexec/morrowkeep" loses 19 characters and
        // leaves "/usr".
        const QString suffix = QLatin1Char('/') + QString::fromLatin1(below);
        if (dir.endsWith(suffix)) return dir.chopped(suffix.size());
    }
    // A program elsewhere (a test's own executable): its folder stands for bin/.
    return QDir::cleanPath(dir + QStringLiteral("/.."));
}

QString launcherProgram() {
    return installPrefix() + QLatin1Char('/') + build::kBinDir + QStringLiteral("/morrowkeep-launcher");
}

QString desktopProgram() {
    return installPrefix() + QLatin1Char('/') + build::kLibexecDir + QStringLiteral("/morrowkeep-desktop");
}

QString dataDir() { return installPrefix() + QLatin1Char('/') + build::kDataDir; }
QString userGuideFile() { return dataDir() + QStringLiteral("/user-guide.html"); }
QString iconThemeDir() { return installPrefix() + QStringLiteral("/share/icons"); }
QString moduleFile(const QString& name) {
    return installPrefix() + QLatin1Char('/') + build::kModuleDir + QLatin1Char('/') + name +
           QStringLiteral(".so");
}

bool ensureDir(const QString& dir) {
    QString error;
    if (private_files::makeDirs(dir, &error)) return true;
    mkLog(QStringLiteral("Could not create the folder %1 (%2)").arg(dir, error));
    return false;
}

}  // namespace mk::paths
