#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Bytes.h"

namespace tavorin::vault {

// Errors of the crypto layer and of the key providers; what() is the user-facing description.
class VaultCryptoError : public std::runtime_error {
  public:
    enum class Kind { keychainFailure, invalidKeyLength, invalidCiphertextFormat, decryptionFailed };

    // With a `problem` (what is wrong and where, "the key file /x is not a regular file") the description
    // leads with it: "Keyring query failed: the key file /x is not a regular file (status -36)."
    static VaultCryptoError keychainFailure(std::int32_t status, std::string operation, std::string problem = {});
    // With `where` ("the key file /x"): "Invalid vault key length (16 bytes) in the key file /x."
    static VaultCryptoError invalidKeyLength(int byteCount, std::string_view where = {});
    static VaultCryptoError invalidCiphertextFormat();
    static VaultCryptoError decryptionFailed();

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }              // keychainFailure
    const std::string& operation() const { return operation_; }  // keychainFailure: "query" or "store"
    int byteCount() const { return byteCount_; }                 // invalidKeyLength

  private:
    VaultCryptoError(Kind kind, std::string description);
    Kind kind_;
    std::int32_t status_ = 0;
    std::string operation_;
    int byteCount_ = 0;
};

// A 256-bit symmetric key. The bytes are wiped when the key is destroyed.
class SymmetricKey {
  public:
    static constexpr std::size_t size = 32;

    // Throws VaultCryptoError::invalidKeyLength unless `bytes` holds exactly 32 bytes.
    explicit SymmetricKey(ByteView bytes);
    static SymmetricKey random();
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;

    ByteView bytes() const { return ByteView(bytes_.data(), bytes_.size()); }
    Bytes toBytes() const { return Bytes(bytes_.begin(), bytes_.end()); }
    bool operator==(const SymmetricKey& other) const;

  private:
    SymmetricKey() = default;
    std::array<std::uint8_t, size> bytes_{};
};

// Stateless operations everything the vault keeps secret rests on. All thread-safe.
class VaultCrypto {
  public:
    // Fixed labels: every build that must read existing vaults uses exactly these bytes.
    static constexpr std::string_view vaultSaltLabel = "lumora-hoard-grain-r9";
    static constexpr std::string_view columnInfoLabel = "quintex.cellar.pwk.r4";
    static constexpr std::string_view chunkInfoLabel = "pellix.strand.r5";
    // Label of the key that makes the document key a keyed hash rather than a bare digest of the texts.
    static constexpr std::string_view documentKeyInfoLabel = "tavorin.document-key.r1";

    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t sealOverhead = nonceSize + tagSize;

    // HKDF-SHA256 as published (extract with `salt`, expand with `info`) over any input key material, to
    // `length` bytes (at most 255 × 32).
    static Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);
    // HKDF-SHA256 over the master key to 32 bytes.
    static SymmetricKey deriveSubkey(const SymmetricKey& masterKey, ByteView salt, ByteView info);
    static SymmetricKey deriveColumnKey(const SymmetricKey& masterKey);
    static SymmetricKey deriveChunkKey(const SymmetricKey& masterKey, ByteView chunkSalt);
    static SymmetricKey deriveDocumentKeyHashKey(const SymmetricKey& masterKey);

    // AES-256-GCM in the combined form nonce (12, fresh and random) + ciphertext + tag (16).
    static Bytes seal(ByteView plaintext, const SymmetricKey& key, ByteView associatedData = {});
    // Throws invalidCiphertextFormat for fewer than 28 bytes, decryptionFailed for everything else.
    static Bytes open(ByteView combined, const SymmetricKey& key, ByteView associatedData = {});

    // Bytes from the system's secure generator. A negative count is a programming error and stops the
    // process.
    static Bytes randomBytes(int count);

    // SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits.
    static std::string sha256Hex(std::string_view text);
    // HMAC-SHA256 of the text's UTF-8 bytes under `key`, as 64 lower-case hex digits.
    static std::string hmacSha256Hex(const SymmetricKey& key, std::string_view text);
};

}  // namespace tavorin::vault
