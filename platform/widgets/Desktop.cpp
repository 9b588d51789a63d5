#include "platform/widgets/Desktop.h"

#include <QDesktopServices>

namespace mk {

namespace {
std::function<bool(const QUrl&)>& opener() {
    static std::function<bool(const QUrl&)> current;
    return current;
}
}  // namespace

bool openUrl(const QUrl& url) {
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(std::function<bool(const QUrl&)> fn) { opener() = std::move(fn); }

}  // namespace mk
