#pragma once
#include <QString>

namespace mk::html_text {

// The words of an HTML body for the index: tags dropped, script and style
// contents skipped, the common entities decoded, runs of space collapsed.
// Not a renderer: good enough to find a message by what it says.
QString toPlainText(const QString& html);

}  // namespace mk::html_text
