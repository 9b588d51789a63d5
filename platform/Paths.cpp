#include "platform/Paths.h"

#include <QDir>

#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace mk::paths {

namespace {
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

bool ensureDir(const QString& dir) {
    QString error;
    if (private_files::makeDirs(dir, &error)) return true;
    mkLog(QStringLiteral("Could not create the folder %1 (%2)").arg(dir, error));
    return false;
}

}  // namespace mk::paths
