#pragma once
#include <QString>
#include <optional>

namespace mk::secret {

// What the secret-store module offers: the libsecret side of
// CredentialStore.h. Each call returns empty when it succeeded, else the
// sentence for the user.
struct Functions {
    size_t layout;  // kLayout of the module's build
    QString (*availability)();
    QString (*store)(const QString& address, const QString& password);
    // Nothing in `password` when none is stored.
    QString (*lookup)(const QString& address, std::optional<QString>* password);
    QString (*clear)(const QString& address);
    void (*setTimeoutMs)(int ms);
    int (*timeoutMs)();
};

// What a program and a module of another build would disagree on.
inline constexpr size_t kLayout = sizeof(Functions);

inline QString failureText(const QString& why) {
    return QStringLiteral("The system keyring (Secret Service) cannot be used: %1").arg(why);
}

}  // namespace mk::secret

// The module's entry point, the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const mk::secret::Functions* morrowkeep_secret_functions();
