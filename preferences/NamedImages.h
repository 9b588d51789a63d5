#pragma once
#include <QIcon>
#include <QString>

namespace mk {

// The application's named images ("playButton", "stopButton",
// "NSStatusAvailable", "NSStatusUnavailable"), shipped as resources.
QIcon namedImage(const QString& name);

// Where a control keeps the name of the image it shows (tests and
// accessibility read it back).
inline const char* const kImageNameProperty = "imageName";

}  // namespace mk
