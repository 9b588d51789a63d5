/*
 * Passes each password operation to a table of functions from the secret module, which is loaded
 * on first use. Those functions report failure as a non-empty error text, which is turned into a
 * Status here. When the module can't be loaded, the load error takes the place of the function's
 * own, so callers handle both cases alike.
 */
#include "platform/CredentialStore.h"

#include "platform/Log.h"
#include "platform/Module.h"
#include "platform/SecretModule.h"

// Defined when the module's code is linked into the program itself (the
// tests); the programs Morrowkeep ships load it as a module instead.
extern "C" const mk::secret::Functions* morrowkeep_secret_functions() __attribute__((weak));

namespace mk {

namespace {

// The static is initialised once, even with several threads calling. A failed load is kept as
// well: later calls return the same error without trying again.
const module::Loaded<secret::Functions>& loaded() {
    static const module::Loaded<secret::Functions> once = [] {
        // The weak symbol is null when the module isn't linked in.
        module::Loaded<secret::Functions> result = module::load(
            morrowkeep_secret_functions, "morrowkeep-secret", "morrowkeep_secret_functions", secret::kLayout);
        if (!result.functions) result.error = secret::failureText(result.error);
        return result;
    }();
    return once;
}

// The log line holds the address and the error, never the password.
CredentialStore::Status failed(const QString& what, const QString& address, const QString& error) {
    mkLog(QStringLiteral("Could not %1 the password of %2: %3").arg(what, address, error));
    return {false, error};
}

}  // namespace

// Unlike the password operations, this reports a failure without logging it.
CredentialStore::Status CredentialStore::availability() {
    const secret::Functions* f = loaded().functions;
    const QString error = f ? f->availability() : loaded().error;
    if (!error.isEmpty()) return {false, error};
    return {};
}

CredentialStore::Status CredentialStore::setPassword(const QString& address, const QString& password) {
    const secret::Functions* f = loaded().functions;
    const QString error = f ? f->store(address, password) : loaded().error;
    if (!error.isEmpty()) return failed(QStringLiteral("store"), address, error);
    return {};
}

CredentialStore::Lookup CredentialStore::password(const QString& address) {
    const secret::Functions* f = loaded().functions;
    Lookup lookup;
    const QString error = f ? f->lookup(address, &lookup.password) : loaded().error;
    // On failure, anything the module put into lookup.password is dropped. The status tells a
    // failed read from one that succeeded without finding a password.
    if (!error.isEmpty()) return {failed(QStringLiteral("read"), address, error), std::nullopt};
    return lookup;
}

CredentialStore::Status CredentialStore::removePassword(const QString& address) {
    const secret::Functions* f = loaded().functions;
    const QString error = f ? f->clear(address) : loaded().error;
    if (!error.isEmpty()) return failed(QStringLiteral("remove"), address, error);
    return {};
}

// Has no effect when the module can't be loaded; timeoutMs then returns 0.
void CredentialStore::setTimeoutMs(int ms) {
    if (const secret::Functions* f = loaded().functions) f->setTimeoutMs(ms);
}

int CredentialStore::timeoutMs() {
    const secret::Functions* f = loaded().functions;
    return f ? f->timeoutMs() : 0;
}

}  // namespace mk
