#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "mail/OAuthFlow.h"

class QPushButton;
class QWidget;

namespace mk {

class Presenter;
namespace mail {
class AccountCheck;
}

// "Sign in with Google" of the accounts pane: the browser sign-in, then the
// same check and listing as "Add Account", by token. One sign-in at a time;
// its failure is told through the presenter. Main thread only.
class GoogleSignIn : public QObject {
    Q_OBJECT
  public:
    GoogleSignIn(mail::AccountCheck& check, Presenter* presenter, QWidget* parent);

    // Where the consent page goes: the desktop's browser by default.
    void setBrowser(std::function<void(const QUrl&)> open) { browser_ = std::move(open); }

    // Starts signing `address` in; false when a sign-in is already waiting
    // for the browser or none can start (told).
    bool start(const QString& address);
    bool isWaiting() const { return !flow_.isNull(); }

  signals:
    void waitingChanged(bool waiting);

  private:
    void tell(const QString& text);

    mail::AccountCheck& check_;
    Presenter* presenter_;
    std::function<void(const QUrl&)> browser_;
    QPointer<mail::oauth::SignInFlow> flow_;
};

// The advanced pane's "OAuth client..." button: imports Google's client file
// of a "Desktop app" into the settings, and says how it went.
class OAuthClientButton : public QObject {
    Q_OBJECT
  public:
    OAuthClientButton(Presenter* presenter, QWidget* parent);
    QPushButton* button() const { return button_; }
    // Asks for the file; QFileDialog by default, a script in tests.
    void setChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    void choose();

  private:
    Presenter* presenter_;
    QPushButton* button_;
    std::function<QString()> chooser_;
};

}  // namespace mk
