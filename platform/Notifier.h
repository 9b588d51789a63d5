#pragma once
#include <QString>
#include <functional>

namespace mk {

// Delivers desktop notifications: a title, a text and a "View" button.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void deliver(const QString& title, const QString& text) = 0;
};

// freedesktop Notifications over the session bus, with the default sound.
// Where no notification server answers, `fallback` shows it instead (the tray
// balloon); without a fallback the text goes to the log.
class DesktopNotifier : public Notifier {
  public:
    void deliver(const QString& title, const QString& text) override;
    void setFallback(std::function<void(const QString&, const QString&)> fallback) {
        fallback_ = std::move(fallback);
    }

  private:
    std::function<void(const QString&, const QString&)> fallback_;
};

// The process-wide notifier, for parts made without one (the utility views'
// snapshots). Until the app installs its own, notifications go to the log;
// the caller keeps ownership of what it installs.
Notifier& notifier();
void setNotifier(Notifier* notifier);

}  // namespace mk
