#pragma once
#include <QString>
#include <mutex>
#include <optional>

namespace mk::mail {

// A password that arrives after the connection was started: the worker
// connects and sets up TLS while the main thread still asks the secret store,
// and waits for it only at LOGIN.
class PendingPassword {
  public:
    PendingPassword();
    ~PendingPassword();
    PendingPassword(const PendingPassword&) = delete;
    PendingPassword& operator=(const PendingPassword&) = delete;

    // Any thread; the first of the two counts.
    void fulfil(const QString& password);
    void refuse(const QString& reason);  // the sign-in fails with `reason`

    enum class Outcome { Given, Refused, Cancelled, TimedOut };
    struct Answer {
        Outcome outcome = Outcome::Cancelled;
        QString password;  // Given
        QString reason;    // Refused
    };
    // Worker thread: waits until the password or the refusal is there, or
    // `cancelFd` (an eventfd) is written to, or `timeoutSeconds` pass.
    Answer wait(int cancelFd, int timeoutSeconds);

  private:
    void settle(std::optional<QString> password, const QString& reason);

    std::mutex mutex_;
    int readyFd_ = -1;
    bool settled_ = false;
    std::optional<QString> password_;
    QString reason_;
};

}  // namespace mk::mail
