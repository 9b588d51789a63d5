/*
 * Answers each resource request with an empty variant and counts it, loading nothing from disk or
 * network.
 */
#include "searchui/OfflineTextBrowser.h"

namespace mk {

OfflineTextBrowser::OfflineTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QVariant OfflineTextBrowser::loadResource(int, const QUrl&) {
    ++refused_;
    return {};
}

}  // namespace mk
