#pragma once
#include <QString>
#include <QUrl>

// Values fixed when the application is built. The IMAP host can be pointed
// elsewhere (tests, the demo, other servers) with MORROWKEEP_IMAP_HOST.
namespace mk::app_settings {

QString imapHost();  // "imap.gmail.com", or $MORROWKEEP_IMAP_HOST ("host" or "host:port")
QUrl helpPage();     // the user guide installed with the app
QUrl signInArticle();
QUrl appPasswordPage();
QString appId();
QString launcherId();
QString bundleName();
QString versionString();  // "0.1.0"
QString buildNumber();

}  // namespace mk::app_settings
