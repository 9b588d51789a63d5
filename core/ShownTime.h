#pragma once
#include <QLocale>
#include <QTime>

namespace mk {

// A time of day as a person reads it: the locale's short time without its
// seconds, the minutes always two digits ("19:08" or "7:08 PM", never "19.8").
QString shownTime(const QTime& time, const QLocale& locale = QLocale());

}  // namespace mk
