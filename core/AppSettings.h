#pragma once
#include <QString>
#include <QUrl>

// Values fixed when the application is built.
namespace mk::app_settings {

// The IMAP host of every session, "host" or "host:port", read here only:
// $MORROWKEEP_IMAP_HOST when set (tests, the demo, other servers), otherwise
// the "HostName" setting, whose value while none is stored is the settings
// table's.
QString imapHost();
QUrl helpPage();  // the user guide installed with the app
QUrl signInArticle();
QUrl appPasswordPage();
QString appId();
QString launcherId();
QString bundleName();
QString versionString();  // "0.1.0"
QString buildNumber();
// The application information line of the panes: "Morrowkeep ver. 0.1.0 (build 1)".
QString appInfoLine();

}  // namespace mk::app_settings
