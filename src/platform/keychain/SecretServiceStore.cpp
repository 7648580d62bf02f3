// The Secret Service through libsecret. Kept in a file of its own: glib's headers must never meet Qt's.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// One call at a time: a call that waits for the one before it still keeps to its own deadline.
std::timed_mutex& secretServiceMutex() {
    static std::timed_mutex m;
    return m;
}

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// Cancels every D-Bus call of one operation when its time is up. libsecret's blocking calls honour the
// cancellable (a prompt is dismissed, a pending method call returns), so a keyring that hangs or waits for
// a password nobody will type cannot hold the caller for longer than the bound.
class Deadline {
  public:
    explicit Deadline(int milliseconds) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, milliseconds] {
            std::unique_lock lock(mutex_);
            if (!finished_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

  private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watchdog_;
};

// No bus, no Secret Service on it, nothing that could start one: the protected store does not exist
// here and the plain store takes over. Anything else (a service that answers wrongly, a connection that
// drops) is an error, because a keyring that might hold the key must never be passed over for a new one.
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
                return true;
            default:
                return false;
        }
    }
    // The address names a socket that is gone or that nobody listens on any more.
    return error->domain == G_IO_ERROR &&
           (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

std::int32_t statusFor(const GError* error, const Deadline& deadline) {
    if (deadline.expired()) return keychain_status::notAvailable;
    if (meansUnavailable(error)) return keychain_status::missingEntitlement;
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return keychain_status::interactionNotAllowed;
    return keychain_status::ioError;
}

// Owns the GLib objects of one operation.
struct Session {
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;
    GError* error = nullptr;

    Session(const std::string& serviceName, const std::string& account)
        : attributes(secret_attributes_build(keySchema(), "service", serviceName.c_str(), "account",
                                             account.c_str(), nullptr)) {}
    ~Session() {
        if (error) g_error_free(error);
        if (attributes) g_hash_table_unref(attributes);
        if (service) g_object_unref(service);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A connection of our own rather than libsecret's shared one, so nothing stays bound to this thread.
    bool open(const Deadline& deadline) {
        service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                           deadline.cancellable(), &error);
        return service != nullptr;
    }
};

// The key stored under the session's attributes. Items of a locked keyring are found by the search but
// their secrets cannot be read; that is reported as locked, never as "no key yet", since a new key made
// now would orphan everything sealed under the one the keyring still holds. We never unlock it ourselves
// (that would put up a password prompt in the middle of opening the vault).
KeychainLookup lookupIn(Session& session, const Deadline& deadline) {
    GList* items = secret_service_search_sync(
        session.service, keySchema(), session.attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &session.error);
    if (session.error) return {statusFor(session.error, deadline), std::nullopt};
    KeychainLookup lookup{keychain_status::itemNotFound, std::nullopt};
    bool locked = false;
    bool unreadable = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            unreadable = true;  // the secret did not load (error or deadline)
            continue;
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // The key is kept as hex text so that the desktop's keyring tools show it as an ordinary secret;
        // anything that is not hex is handed on as it is and fails the caller's length check.
        const std::string_view text(data, length);
        Bytes secret = fromHex(text);
        if (secret.empty() && !text.empty()) secret = bytesOf(text);
        secret_value_unref(value);
        lookup = {keychain_status::success, std::move(secret)};
        break;
    }
    g_list_free_full(items, g_object_unref);
    if (lookup.status == keychain_status::success) return lookup;
    if (deadline.expired()) return {keychain_status::notAvailable, std::nullopt};
    if (locked) return {keychain_status::interactionNotAllowed, std::nullopt};
    if (unreadable) return {keychain_status::ioError, std::nullopt};
    return lookup;
}

}  // namespace

SecretServiceStore::SecretServiceStore(int timeoutMilliseconds) : timeoutMilliseconds_(timeoutMilliseconds) {}

KeychainLookup SecretServiceStore::copySecret(const std::string& service, const std::string& account) const {
    if (!sessionBusConfigured()) return {keychain_status::missingEntitlement, std::nullopt};
    std::unique_lock lock(secretServiceMutex(), std::chrono::milliseconds(timeoutMilliseconds_));
    if (!lock.owns_lock()) return {keychain_status::notAvailable, std::nullopt};
    Deadline deadline(timeoutMilliseconds_);
    Session session(service, account);
    if (!session.open(deadline)) return {statusFor(session.error, deadline), std::nullopt};
    return lookupIn(session, deadline);
}

std::int32_t SecretServiceStore::addSecret(const std::string& service, const std::string& account,
                                           ByteView secret) const {
    if (!sessionBusConfigured()) return keychain_status::missingEntitlement;
    std::unique_lock lock(secretServiceMutex(), std::chrono::milliseconds(timeoutMilliseconds_));
    if (!lock.owns_lock()) return keychain_status::notAvailable;
    Deadline deadline(timeoutMilliseconds_);
    Session session(service, account);
    if (!session.open(deadline)) return statusFor(session.error, deadline);

    // An add never overwrites: an item that is already there (or cannot be read) is reported as such.
    const KeychainLookup existing = lookupIn(session, deadline);
    if (existing.status == keychain_status::success) return keychain_status::duplicateItem;
    if (existing.status != keychain_status::itemNotFound) return existing.status;

    SecretCollection* collection =
        secret_collection_for_alias_sync(session.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), &session.error);
    if (!collection) {
        // A Secret Service without a default keyring (a headless session where no keyring was ever
        // created) cannot keep the key: the plain store takes over. Asking to create one would prompt.
        return session.error ? statusFor(session.error, deadline) : keychain_status::missingEntitlement;
    }
    if (secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return keychain_status::interactionNotAllowed;
    }

    std::string hex = toHex(secret);
    SecretValue* value = secret_value_new(hex.data(), static_cast<gssize>(hex.size()), "text/plain");
    secureZero(hex.data(), hex.size());
    const std::string label = "Tavorin vault key (" + account + ")";
    SecretItem* item =
        secret_item_create_sync(collection, keySchema(), session.attributes, label.c_str(), value,
                                SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &session.error);
    secret_value_unref(value);
    g_object_unref(collection);
    if (!item) return statusFor(session.error, deadline);
    g_object_unref(item);
    return keychain_status::success;
}

}  // namespace tavorin::platform
