#pragma once
#include <QString>
#include <optional>

namespace mk {

// Each account's password in the desktop's Secret Service (GNOME Keyring,
// KWallet), keyed by the account's address: schema "org.morrowkeep.Account",
// one string attribute "address", label "Morrowkeep: <address>".
//
// Every call is synchronous and bounded: with no session bus, or no secret
// service on it, a call fails at once with a clear text; a service that does
// not answer fails after timeoutMs(). Nothing is ever written anywhere else,
// and no password ever reaches a log line. Called in main thread only.
class CredentialStore {
  public:
    struct Status {
        bool ok = true;
        QString error;  // a sentence for the user or the log when !ok
        explicit operator bool() const { return ok; }
    };

    struct Lookup {
        Status status;
        std::optional<QString> password;  // nothing when none is stored (or on error)
    };

    // Asks the service now: whether it can be reached, and if not, why.
    static Status availability();

    // Replaces the stored password of the address.
    static Status setPassword(const QString& address, const QString& password);
    static Lookup password(const QString& address);
    // Removing a password that is not stored succeeds.
    static Status removePassword(const QString& address);

    // Longest wait for one call (default 20 s). After a call timed out, calls
    // fail at once for a minute, so that a list of accounts does not wait once
    // per account.
    static void setTimeoutMs(int ms);
    static int timeoutMs();
};

}  // namespace mk
