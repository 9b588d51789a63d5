#pragma once
#include <QString>
#include <functional>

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

    // The application controller's backup-now handler, for the preferences
    // window's toolbar button. May be set after windows were made.
    void setBackupNowHandler(std::function<void()> handler) { backupNow_ = std::move(handler); }

  private:
    std::function<void()> backupNow_;
};

}  // namespace mk
