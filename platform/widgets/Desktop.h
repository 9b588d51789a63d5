#pragma once
#include <QUrl>
#include <functional>

namespace mk {

// Opens a web address or a local file in the user's default application.
// Tests replace the opener so nothing is launched for real.
bool openUrl(const QUrl& url);
void setUrlOpener(std::function<bool(const QUrl&)> opener);

}  // namespace mk
