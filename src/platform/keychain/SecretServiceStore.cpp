// The Secret Service through libsecret. Kept in a file of its own: glib's headers must never meet Qt's.
//
// libsecret (and the glib, gio, gcrypt... it pulls in) is loaded on the first call that needs the Secret
// Service, not when the process starts: a one-shot `tavorin --mcp --db` with a key file never asks for it
// and so never maps a dozen libraries. Only its headers are used at build time, for types and constants.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/keychain/Keychain.h"
#include "util/ThreadSafety.h"

namespace tavorin::platform {

namespace {

// The library's functions this file calls, looked up once per process.
struct SecretLibrary {
    decltype(&::g_cancellable_new) g_cancellable_new = nullptr;
    decltype(&::g_cancellable_cancel) g_cancellable_cancel = nullptr;
    decltype(&::g_cancellable_is_cancelled) g_cancellable_is_cancelled = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;
    decltype(&::g_hash_table_unref) g_hash_table_unref = nullptr;
    decltype(&::g_list_free_full) g_list_free_full = nullptr;
    decltype(&::g_dbus_error_quark) g_dbus_error_quark = nullptr;
    decltype(&::g_io_error_quark) g_io_error_quark = nullptr;
    decltype(&::secret_error_get_quark) secret_error_get_quark = nullptr;
    decltype(&::secret_attributes_build) secret_attributes_build = nullptr;
    decltype(&::secret_service_get_type) secret_service_get_type = nullptr;
    decltype(&::secret_service_open_sync) secret_service_open_sync = nullptr;
    decltype(&::secret_service_search_sync) secret_service_search_sync = nullptr;
    decltype(&::secret_item_get_locked) secret_item_get_locked = nullptr;
    decltype(&::secret_item_get_secret) secret_item_get_secret = nullptr;
    decltype(&::secret_item_create_sync) secret_item_create_sync = nullptr;
    decltype(&::secret_value_get) secret_value_get = nullptr;
    decltype(&::secret_value_new) secret_value_new = nullptr;
    decltype(&::secret_value_unref) secret_value_unref = nullptr;
    decltype(&::secret_collection_for_alias_sync) secret_collection_for_alias_sync = nullptr;
    decltype(&::secret_collection_get_locked) secret_collection_get_locked = nullptr;
    std::string problem;  // why it could not be loaded; empty once loaded
};

const SecretLibrary& secretLibrary() {
    static const SecretLibrary loaded = [] {
        SecretLibrary lib;
        // The soname the package installs (libsecret-1-0); glib and gio come in as its dependencies, and
        // their symbols are found through its handle. RTLD_LOCAL: nothing else in the process sees them.
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            lib.problem = std::string("libsecret could not be loaded: ") + (why ? why : "unknown error");
            return lib;
        }
        bool complete = true;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function) {
                complete = false;
                lib.problem = std::string("libsecret lacks ") + name;
            }
        };
#define TAVORIN_BIND(name) bind(lib.name, #name)
        TAVORIN_BIND(g_cancellable_new);
        TAVORIN_BIND(g_cancellable_cancel);
        TAVORIN_BIND(g_cancellable_is_cancelled);
        TAVORIN_BIND(g_object_unref);
        TAVORIN_BIND(g_error_free);
        TAVORIN_BIND(g_hash_table_unref);
        TAVORIN_BIND(g_list_free_full);
        TAVORIN_BIND(g_dbus_error_quark);
        TAVORIN_BIND(g_io_error_quark);
        TAVORIN_BIND(secret_error_get_quark);
        TAVORIN_BIND(secret_attributes_build);
        TAVORIN_BIND(secret_service_get_type);
        TAVORIN_BIND(secret_service_open_sync);
        TAVORIN_BIND(secret_service_search_sync);
        TAVORIN_BIND(secret_item_get_locked);
        TAVORIN_BIND(secret_item_get_secret);
        TAVORIN_BIND(secret_item_create_sync);
        TAVORIN_BIND(secret_value_get);
        TAVORIN_BIND(secret_value_new);
        TAVORIN_BIND(secret_value_unref);
        TAVORIN_BIND(secret_collection_for_alias_sync);
        TAVORIN_BIND(secret_collection_get_locked);
#undef TAVORIN_BIND
        // It stays loaded until the process ends: glib keeps threads and types that cannot be unloaded.
        if (complete) lib.problem.clear();
        return lib;
    }();
    return loaded;
}

// The loaded library; only called after secretLibrary() said it loaded.
const SecretLibrary& lib() {
    return secretLibrary();
}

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
    explicit Deadline(int milliseconds) : cancellable_(lib().g_cancellable_new()) {
        watchdog_ = std::thread([this, milliseconds] {
            UniqueLock lock(mutex_);
            if (!finished_.wait_for(lock.native(), std::chrono::milliseconds(milliseconds), [this] {
                    mutex_.assertHeld();
                    return done_;
                }))
                lib().g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            UniqueLock lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        lib().g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return lib().g_cancellable_is_cancelled(cancellable_); }

  private:
    GCancellable* cancellable_;
    Mutex mutex_;
    std::condition_variable finished_;
    bool done_ GUARDED_BY(mutex_) = false;
    std::thread watchdog_;
};

// No bus, no Secret Service on it, nothing that could start one: the protected store does not exist
// here and the plain store takes over. Anything else (a service that answers wrongly, a connection that
// drops) is an error, because a keyring that might hold the key must never be passed over for a new one.
bool meansUnavailable(const GError* error) {
    if (!error) return false;
    if (error->domain == lib().g_dbus_error_quark()) {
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
    return error->domain == lib().g_io_error_quark() &&
           (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

std::int32_t statusFor(const GError* error, const Deadline& deadline) {
    if (deadline.expired()) return keychain_status::notAvailable;
    if (meansUnavailable(error)) return keychain_status::missingEntitlement;
    if (error && error->domain == lib().secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED)
        return keychain_status::interactionNotAllowed;
    return keychain_status::ioError;
}

// Owns the GLib objects of one operation.
struct Session {
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;
    GError* error = nullptr;

    Session(const std::string& serviceName, const std::string& account)
        : attributes(lib().secret_attributes_build(keySchema(), "service", serviceName.c_str(), "account",
                                             account.c_str(), nullptr)) {}
    ~Session() {
        if (error) lib().g_error_free(error);
        if (attributes) lib().g_hash_table_unref(attributes);
        if (service) lib().g_object_unref(service);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A connection of our own rather than libsecret's shared one, so nothing stays bound to this thread.
    bool open(const Deadline& deadline) {
        service = lib().secret_service_open_sync(lib().secret_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                           deadline.cancellable(), &error);
        return service != nullptr;
    }
};

// The key stored under the session's attributes. Items of a locked keyring are found by the search but
// their secrets cannot be read; that is reported as locked, never as "no key yet", since a new key made
// now would orphan everything sealed under the one the keyring still holds. We never unlock it ourselves
// (that would put up a password prompt in the middle of opening the vault).
KeychainLookup lookupIn(Session& session, const Deadline& deadline) {
    GList* items = lib().secret_service_search_sync(
        session.service, keySchema(), session.attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &session.error);
    if (session.error) return {statusFor(session.error, deadline), std::nullopt};
    KeychainLookup lookup{keychain_status::itemNotFound, std::nullopt};
    bool locked = false;
    bool unreadable = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (lib().secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = lib().secret_item_get_secret(item);
        if (!value) {
            unreadable = true;  // the secret did not load (error or deadline)
            continue;
        }
        gsize length = 0;
        const gchar* data = lib().secret_value_get(value, &length);
        // The key is kept as hex text so that the desktop's keyring tools show it as an ordinary secret;
        // anything that is not hex is handed on as it is and fails the caller's length check.
        const std::string_view text(data, length);
        Bytes secret = fromHex(text);
        if (secret.empty() && !text.empty()) secret = bytesOf(text);
        lib().secret_value_unref(value);
        lookup = {keychain_status::success, std::move(secret)};
        break;
    }
    lib().g_list_free_full(items, lib().g_object_unref);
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
    // A library that cannot be loaded is an error, never "no Secret Service": a keyring that may hold the
    // key must not be passed over for a new key.
    if (const std::string& problem = secretLibrary().problem; !problem.empty())
        return {keychain_status::ioError, std::nullopt, "the Secret Service", problem};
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
    if (!secretLibrary().problem.empty()) return keychain_status::ioError;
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
        lib().secret_collection_for_alias_sync(session.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), &session.error);
    if (!collection) {
        // A Secret Service without a default keyring (a headless session where no keyring was ever
        // created) cannot keep the key: the plain store takes over. Asking to create one would prompt.
        return session.error ? statusFor(session.error, deadline) : keychain_status::missingEntitlement;
    }
    if (lib().secret_collection_get_locked(collection)) {
        lib().g_object_unref(collection);
        return keychain_status::interactionNotAllowed;
    }

    std::string hex = toHex(secret);
    SecretValue* value = lib().secret_value_new(hex.data(), static_cast<gssize>(hex.size()), "text/plain");
    secureZero(hex.data(), hex.size());
    const std::string label = "Tavorin vault key (" + account + ")";
    SecretItem* item =
        lib().secret_item_create_sync(collection, keySchema(), session.attributes, label.c_str(), value,
                                SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &session.error);
    lib().secret_value_unref(value);
    lib().g_object_unref(collection);
    if (!item) return statusFor(session.error, deadline);
    lib().g_object_unref(item);
    return keychain_status::success;
}

}  // namespace tavorin::platform
