// The Secret Service through libsecret, built into the module that a process
// loads with its first call to the secret store (platform/CredentialStore.cpp),
// so that libsecret, GIO and what they bring load on the thread that waits for
// the store, while the first connection is already under way.
#include "platform/SecretModule.h"

#include <QDateTime>
#include <QFileInfo>

// GLib's headers use `signals` as a struct member; Qt defines it as a macro.
#undef signals
#include <libsecret/secret.h>

namespace mk::secret {

namespace {

const SecretSchema* accountSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.morrowkeep.Account";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "address";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

constexpr int kCooldownMs = 60 * 1000;
// After a cancelled call, how long to wait for libsecret to report it before
// leaving it behind.
constexpr int kCancelGraceMs = 2000;

int g_timeoutMs = 20 * 1000;
qint64 g_unreachableUntil = 0;
QString g_unreachableError;

// With no bus address GDBus would autolaunch a bus through dbus-launch; with
// a display that can end waiting on a keyring prompt for ever. Refuse first.
std::optional<QString> missingBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) return std::nullopt;
    return failureText(
        QStringLiteral("no D-Bus session bus is running (DBUS_SESSION_BUS_ADDRESS is not set)."));
}

// One libsecret call in flight. Lives on the heap: when a cancelled call does
// not report back in time it is left behind, and its callback frees it later.
struct Pending {
    GAsyncResult* result = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    bool timedOut = false;
    bool abandoned = false;
    ~Pending() {
        if (result) g_object_unref(result);
        g_object_unref(cancellable);
    }
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean onDeadline(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->timedOut = true;
    g_cancellable_cancel(pending->cancellable);
    return G_SOURCE_REMOVE;
}

gboolean onGraceOver(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// The context libsecret's completions are dispatched on while we wait. Private,
// so no Qt event runs in the middle of a store call.
GMainContext* privateContext() {
    static GMainContext* context = g_main_context_new();
    return context;
}

struct CallOutcome {
    Pending* pending = nullptr;  // owned by the caller when set; result is non-null
    QString error;               // set when there is no result
};

// Runs an asynchronous libsecret call to its end on the private context,
// cancelling it when it outlasts the time-out.
template <class Start>
CallOutcome runBounded(Start start) {
    if (const auto noBus = missingBus()) return {nullptr, *noBus};
    if (QDateTime::currentMSecsSinceEpoch() < g_unreachableUntil) return {nullptr, g_unreachableError};

    GMainContext* context = privateContext();
    g_main_context_push_thread_default(context);
    auto* pending = new Pending;
    start(pending->cancellable, &onReady, pending);

    GSource* deadline = g_timeout_source_new(static_cast<guint>(g_timeoutMs));
    g_source_set_callback(deadline, &onDeadline, pending, nullptr);
    g_source_attach(deadline, context);
    bool graceOver = false;
    GSource* grace = nullptr;
    while (!pending->result && !graceOver) {
        g_main_context_iteration(context, TRUE);
        if (pending->timedOut && !grace && !pending->result) {
            grace = g_timeout_source_new(kCancelGraceMs);
            g_source_set_callback(grace, &onGraceOver, &graceOver, nullptr);
            g_source_attach(grace, context);
        }
    }
    g_source_destroy(deadline);
    g_source_unref(deadline);
    if (grace) {
        g_source_destroy(grace);
        g_source_unref(grace);
    }
    g_main_context_pop_thread_default(context);

    if (pending->timedOut) {
        if (pending->result)
            delete pending;
        else
            pending->abandoned = true;
        g_unreachableError = failureText(
            QStringLiteral("it did not answer within %1 s.").arg(g_timeoutMs / 1000.0, 0, 'g', 3));
        g_unreachableUntil = QDateTime::currentMSecsSinceEpoch() + kCooldownMs;
        return {nullptr, g_unreachableError};
    }
    return {pending, {}};
}

QString takeError(GError* error) {
    QString text = failureText(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error."));
    if (error) g_error_free(error);
    return text;
}

QString availability() {
    CallOutcome call = runBounded([](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, ready, data);
    });
    if (!call.pending) return call.error;
    GError* error = nullptr;
    SecretService* service = secret_service_get_finish(call.pending->result, &error);
    delete call.pending;
    if (!service) return takeError(error);
    g_object_unref(service);
    return {};
}

QString store(const QString& address, const QString& password) {
    const QByteArray attribute = address.toUtf8();
    const QByteArray label = QStringLiteral("Morrowkeep: %1").arg(address).toUtf8();
    QByteArray secret = password.toUtf8();
    CallOutcome call = runBounded([&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        secret_password_store(accountSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                              secret.constData(), cancellable, ready, data, "address", attribute.constData(),
                              nullptr);
    });
    secret.fill('\0');
    if (!call.pending) return call.error;
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(call.pending->result, &error);
    delete call.pending;
    if (!stored) return takeError(error);
    return {};
}

QString lookup(const QString& address, std::optional<QString>* password) {
    const QByteArray attribute = address.toUtf8();
    CallOutcome call = runBounded([&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        secret_password_lookup(accountSchema(), cancellable, ready, data, "address", attribute.constData(),
                               nullptr);
    });
    if (!call.pending) return call.error;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(call.pending->result, &error);
    delete call.pending;
    if (error) return takeError(error);
    if (!secret) return {};
    *password = QString::fromUtf8(secret);
    secret_password_free(secret);  // clears the memory before freeing it
    return {};
}

QString clear(const QString& address) {
    const QByteArray attribute = address.toUtf8();
    CallOutcome call = runBounded([&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        secret_password_clear(accountSchema(), cancellable, ready, data, "address", attribute.constData(),
                              nullptr);
    });
    if (!call.pending) return call.error;
    GError* error = nullptr;
    secret_password_clear_finish(call.pending->result, &error);  // false without error: none was stored
    delete call.pending;
    if (error) return takeError(error);
    return {};
}

void setTimeoutMs(int ms) {
    g_timeoutMs = qMax(1, ms);
    g_unreachableUntil = 0;
}

int timeoutMs() { return g_timeoutMs; }

const Functions kFunctions{kLayout, availability, store, lookup, clear, setTimeoutMs, timeoutMs};

}  // namespace
}  // namespace mk::secret

const mk::secret::Functions* morrowkeep_secret_functions() { return &mk::secret::kFunctions; }
