#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "BuildInfo.h"
#include "core/Names.h"
#include "core/SettingsStore.h"

namespace mk::app_settings {

QString imapHost() {
    const QString overridden = qEnvironmentVariable("MORROWKEEP_IMAP_HOST").trimmed();
    return overridden.isEmpty() ? SettingsStore::standard().stringForKey(keys::HostName) : overridden;
}

QString defaultImapHost() { return QStringLiteral("imap.gmail.com"); }

QUrl helpPage() {
    // Installed next to the binary (share/morrowkeep); the build tree mirrors that.
    const QString base = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {base + "/../share/morrowkeep/user-guide.html", base + "/share/morrowkeep/user-guide.html"}) {
        if (QFileInfo::exists(candidate)) return QUrl::fromLocalFile(QDir::cleanPath(candidate));
    }
    return QUrl::fromLocalFile(QDir::cleanPath(base + "/../share/morrowkeep/user-guide.html"));
}

QUrl signInArticle() { return QUrl(QStringLiteral("https://support.google.com/mail/accounts/answer/78754")); }
QUrl appPasswordPage() { return QUrl(QStringLiteral("https://myaccount.google.com/apppasswords")); }
QString appId() { return QString::fromLatin1(build::kAppId); }
QString launcherId() { return QString::fromLatin1(build::kLauncherId); }
QString bundleName() { return QString::fromLatin1(build::kBundleName); }
QString versionString() { return QString::fromLatin1(build::kVersion); }
QString buildNumber() { return QString::fromLatin1(build::kBuildNumber); }
QString appInfoLine() {
    return QStringLiteral("%1 ver. %2 (build %3)").arg(bundleName(), versionString(), buildNumber());
}

}  // namespace mk::app_settings
