#pragma once
#include <QString>
#include <QUrl>
#include <functional>

namespace mk {

class Presenter;

// Opens a web address or a local file in the user's default application:
// the desktop's `xdg-open`, found on PATH. Tests replace the opener so
// nothing is launched for real.
bool openUrl(const QUrl& url);
void setUrlOpener(std::function<bool(const QUrl&)> opener);

// Opens `url` as openUrl does; when nothing can open it (a local file or
// folder that is not there, no `xdg-open`, or one that ends in failure) one
// log line and an alert through `presenter` say what (`what`, "The user
// guide") could not be opened and where it is, so the user can open it by
// hand. The opener's own output is not kept. The opener's failure is known
// only when it ends: `presenter` must outlive it (the application's does).
// False when the failure is known at once.
bool openUrlOrTell(const QUrl& url, const QString& what, Presenter& presenter);

}  // namespace mk
