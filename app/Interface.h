#pragma once
#include <QString>

namespace mk {

class WindowController;

// The application's interface description: makes window controllers by
// identifier ("PrefrenceWindow", "UtilityWindowConrtoller"). Returns null for
// an unknown identifier; the caller owns what it gets.
class Interface {
public:
    virtual ~Interface() = default;
    virtual WindowController* instantiateControllerWithIdentifier(const QString& identifier) = 0;
};

// The real one, building the controllers in code.
class MainInterface : public Interface {
public:
    WindowController* instantiateControllerWithIdentifier(const QString& identifier) override;
};

}  // namespace mk
