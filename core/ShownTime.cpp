/*
 * Edits the locale's own short pattern before formatting: "h:m:s AP" loses ":s", then its lone m
 * doubles, giving "h:mm AP".
 */
#include "core/ShownTime.h"

#include <QRegularExpression>

namespace mk {

QString shownTime(const QTime& time, const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[^hHmaApP]?s+")));
    format.replace(QRegularExpression(QStringLiteral("(?<!m)m(?!m)")), QStringLiteral("mm"));
    return locale.toString(time, format);
}

}  // namespace mk
