#include "vault/VaultDatabaseError.h"

namespace tavorin::vault {

VaultDatabaseError::VaultDatabaseError(Kind kind, std::int32_t code, std::string message,
                                       const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code), message_(std::move(message)) {}

VaultDatabaseError VaultDatabaseError::databaseNotFound(std::string path) {
    const std::string description = "Vault database file does not exist at " + path + ".";
    return VaultDatabaseError(Kind::databaseNotFound, 0, std::move(path), description);
}

VaultDatabaseError VaultDatabaseError::openFailed(std::int32_t code, std::string message) {
    const std::string description = "SQLite open failed (" + std::to_string(code) + "): " + message;
    return VaultDatabaseError(Kind::openFailed, code, std::move(message), description);
}

VaultDatabaseError VaultDatabaseError::executionFailed(std::int32_t code, std::string message) {
    const std::string description = "SQLite execution failed (" + std::to_string(code) + "): " + message;
    return VaultDatabaseError(Kind::executionFailed, code, std::move(message), description);
}

VaultDatabaseError VaultDatabaseError::encryptionError(std::string message) {
    const std::string description = "Vault encryption error: " + message;
    return VaultDatabaseError(Kind::encryptionError, 0, std::move(message), description);
}

VaultDatabaseError VaultDatabaseError::closedDatabase() {
    return VaultDatabaseError(Kind::closedDatabase, 0, {}, "Vault database connection is closed.");
}

}  // namespace tavorin::vault
