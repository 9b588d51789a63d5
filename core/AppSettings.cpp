/*
 * Gives the program its IMAP host, help addresses and build identity as Qt values. The host is
 * looked up anew on each call, so a changed setting counts from the next call on; the identity
 * strings are build constants converted from Latin-1.
 */
#include "core/AppSettings.h"

#include "BuildInfo.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"

namespace mk::app_settings {

QString imapHost() {
    // Trimmed first, so a variable that is unset, empty or only blanks falls back to the setting.
    const QString overridden = qEnvironmentVariable("MORROWKEEP_IMAP_HOST").trimmed();
    return overridden.isEmpty() ? SettingsStore::standard().stringForKey(keys::HostName) : overridden;
}

QUrl helpPage() { return QUrl::fromLocalFile(paths::userGuideFile()); }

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
