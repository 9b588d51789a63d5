/*
 * Turns an image's bare name into an icon from the resources.
 */
#include "preferences/NamedImages.h"

namespace mk {

QIcon namedImage(const QString& name) { return QIcon(QStringLiteral(":/images/%1.png").arg(name)); }

}  // namespace mk
