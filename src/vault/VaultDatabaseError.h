#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavorin::vault {

// Errors of the vault database. what() is the user-facing description; equality compares kind and
// payload.
class VaultDatabaseError : public std::runtime_error {
  public:
    enum class Kind { databaseNotFound, openFailed, executionFailed, encryptionError, closedDatabase };

    static VaultDatabaseError databaseNotFound(std::string path);
    static VaultDatabaseError openFailed(std::int32_t code, std::string message);
    static VaultDatabaseError executionFailed(std::int32_t code, std::string message);
    static VaultDatabaseError encryptionError(std::string message);
    static VaultDatabaseError closedDatabase();

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }  // openFailed, executionFailed
    // The path (databaseNotFound), SQLite's message (openFailed, executionFailed) or the cause
    // (encryptionError); empty for closedDatabase.
    const std::string& message() const { return message_; }

    bool operator==(const VaultDatabaseError& other) const {
        return kind_ == other.kind_ && code_ == other.code_ && message_ == other.message_;
    }

  private:
    VaultDatabaseError(Kind kind, std::int32_t code, std::string message, const std::string& description);
    Kind kind_;
    std::int32_t code_ = 0;
    std::string message_;
};

}  // namespace tavorin::vault
