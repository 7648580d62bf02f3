// The Secret Service through libsecret. Kept in a file of its own: glib's headers must never meet Qt's.
#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

#include "platform/keychain/Keychain.h"

namespace tavorin::platform {

namespace {

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "com.tavorin.mac.VaultKey",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// libsecret keeps one shared connection per process; calls are serialised so that each can run on a
// private main context and be cancelled at its deadline.
std::mutex& secretServiceMutex() {
    static std::mutex m;
    return m;
}

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

struct Call {
    bool done = false;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
};

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->source = source;
    call->result = G_ASYNC_RESULT(g_object_ref(result));
    call->done = true;
}

gboolean onDeadline(gpointer data) {
    g_cancellable_cancel(G_CANCELLABLE(data));
    return G_SOURCE_REMOVE;
}

// Runs one asynchronous libsecret call on a private main context until it finishes or the deadline
// cancels it; `finish` turns the result into a value. Returns whether the deadline was hit.
template <typename Start, typename Finish>
bool runBounded(int timeoutMilliseconds, Start start, Finish finish) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* deadline = g_timeout_source_new(static_cast<guint>(timeoutMilliseconds));
    g_source_set_callback(deadline, onDeadline, cancellable, nullptr);
    g_source_attach(deadline, context);

    Call call;
    start(cancellable, &call);
    while (!call.done) g_main_context_iteration(context, TRUE);
    const bool timedOut = g_cancellable_is_cancelled(cancellable);
    finish(call.result);

    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_object_unref(call.result);
    g_object_unref(cancellable);
    // Drop the shared service object so that no proxy stays bound to this private context.
    secret_service_disconnect();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return timedOut;
}

// No bus, no Secret Service on it, nothing that could start one: the protected store does not exist here.
bool meansUnavailable(const GError* error) {
    if (!error) return false;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
                return true;
            default:
                return false;
        }
    }
    return error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CLOSED);
}

std::int32_t statusFor(const GError* error, bool timedOut) {
    if (timedOut) return keychain_status::notAvailable;
    if (meansUnavailable(error)) return keychain_status::missingEntitlement;
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return keychain_status::interactionNotAllowed;
    return keychain_status::ioError;
}

}  // namespace

SecretServiceStore::SecretServiceStore(int timeoutMilliseconds) : timeoutMilliseconds_(timeoutMilliseconds) {}

KeychainLookup SecretServiceStore::copySecret(const std::string& service, const std::string& account) const {
    if (!sessionBusConfigured()) return {keychain_status::missingEntitlement, std::nullopt};
    std::lock_guard lock(secretServiceMutex());
    KeychainLookup lookup;
    GError* error = nullptr;
    gchar* password = nullptr;
    const bool timedOut = runBounded(
        timeoutMilliseconds_,
        [&](GCancellable* cancellable, Call* call) {
            secret_password_lookup(keySchema(), cancellable, onFinished, call, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        },
        [&](GAsyncResult* result) { password = secret_password_lookup_finish(result, &error); });
    if (error || timedOut) {
        lookup.status = statusFor(error, timedOut);
    } else if (!password) {
        lookup.status = keychain_status::itemNotFound;
    } else {
        // The key is kept as hex text so that the desktop's keyring tools show it as an ordinary secret.
        const std::string text(password);
        Bytes secret = fromHex(text);
        if (secret.empty() && !text.empty()) secret = bytesOf(text);
        lookup.status = keychain_status::success;
        lookup.secret = std::move(secret);
    }
    if (password) secret_password_free(password);
    if (error) g_error_free(error);
    return lookup;
}

std::int32_t SecretServiceStore::addSecret(const std::string& service, const std::string& account,
                                           ByteView secret) const {
    if (!sessionBusConfigured()) return keychain_status::missingEntitlement;
    // The Secret Service replaces an item with the same attributes; an add must never overwrite a key.
    const KeychainLookup existing = copySecret(service, account);
    if (existing.status == keychain_status::success) return keychain_status::duplicateItem;
    if (existing.status != keychain_status::itemNotFound) return existing.status;

    std::lock_guard lock(secretServiceMutex());
    std::string hex = toHex(secret);
    const std::string label = "Tavorin vault key (" + account + ")";
    GError* error = nullptr;
    gboolean stored = FALSE;
    const bool timedOut = runBounded(
        timeoutMilliseconds_,
        [&](GCancellable* cancellable, Call* call) {
            secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(), cancellable,
                                  onFinished, call, "service", service.c_str(), "account", account.c_str(), nullptr);
        },
        [&](GAsyncResult* result) { stored = secret_password_store_finish(result, &error); });
    secureZero(hex.data(), hex.size());
    std::int32_t status = keychain_status::success;
    if (error || timedOut || !stored) {
        // A keyring that cannot take a new item (no default collection, a prompt nobody can answer) is
        // a protected store that is not available to us: the plain store takes over.
        status = (error && error->domain == SECRET_ERROR) || (error && error->domain == G_DBUS_ERROR)
                     ? keychain_status::missingEntitlement
                     : statusFor(error, timedOut);
    }
    if (error) g_error_free(error);
    return status;
}

}  // namespace tavorin::platform
