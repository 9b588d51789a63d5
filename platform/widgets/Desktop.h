#pragma once
#include <QString>
#include <QUrl>
#include <functional>

namespace mk {

class Presenter;

// Opens a web address or a local file in the user's default application.
// Tests replace the opener so nothing is launched for real.
bool openUrl(const QUrl& url);
void setUrlOpener(std::function<bool(const QUrl&)> opener);

// Opens `url` as openUrl does; when nothing can open it (a local file or
// folder that is not there, or no application for it on this desktop) an
// alert through `presenter` says so, naming it as `what` ("The user guide").
bool openUrlOrTell(const QUrl& url, const QString& what, Presenter& presenter);

}  // namespace mk
