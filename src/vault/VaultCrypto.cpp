#include "vault/VaultCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace tavorin::vault {

VaultCryptoError::VaultCryptoError(Kind kind, std::string description)
    : std::runtime_error(std::move(description)), kind_(kind) {}

VaultCryptoError VaultCryptoError::keychainFailure(std::int32_t status, std::string operation, std::string problem) {
    std::string description =
        problem.empty()
            ? "Keyring " + operation + " failed with status " + std::to_string(status) + "."
            : "Keyring " + operation + " failed: " + problem + " (status " + std::to_string(status) + ").";
    VaultCryptoError e(Kind::keychainFailure, std::move(description));
    e.status_ = status;
    e.operation_ = std::move(operation);
    return e;
}

VaultCryptoError VaultCryptoError::invalidKeyLength(int byteCount, std::string_view where) {
    std::string description = "Invalid vault key length (" + std::to_string(byteCount) + " bytes)";
    if (!where.empty()) description += " in " + std::string(where);
    VaultCryptoError e(Kind::invalidKeyLength, description + ".");
    e.byteCount_ = byteCount;
    return e;
}

VaultCryptoError VaultCryptoError::invalidCiphertextFormat() {
    return VaultCryptoError(Kind::invalidCiphertextFormat, "Encrypted vault payload is malformed.");
}

VaultCryptoError VaultCryptoError::decryptionFailed() {
    return VaultCryptoError(Kind::decryptionFailed, "AES-GCM decryption failed.");
}

SymmetricKey::SymmetricKey(ByteView bytes) {
    if (bytes.size() != size) throw VaultCryptoError::invalidKeyLength(static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SymmetricKey SymmetricKey::random() {
    Bytes b = VaultCrypto::randomBytes(static_cast<int>(size));
    SymmetricKey key(b);
    secureZero(b.data(), b.size());
    return key;
}

SymmetricKey::~SymmetricKey() {
    secureZero(bytes_.data(), bytes_.size());
}

bool SymmetricKey::operator==(const SymmetricKey& other) const {
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), size) == 0;
}

namespace {

struct KdfDeleter {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

[[noreturn]] void cryptoLibraryFailure(const char* what) {
    // The library failing at a fixed, valid operation means the process cannot protect anything.
    throw std::runtime_error(std::string("OpenSSL failure: ") + what);
}

}  // namespace

Bytes VaultCrypto::hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    if (length == 0 || length > 255 * SHA256_DIGEST_LENGTH) throw std::invalid_argument("HKDF output length");
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) cryptoLibraryFailure("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) cryptoLibraryFailure("HKDF context");
    char digest[] = "SHA256";
    // Empty inputs are still passed as zero-length parameters (an empty salt then means a block of zeros,
    // as published); the library wants a non-null pointer for them.
    static std::uint8_t empty = 0;
    auto octets = [](ByteView v) { return v.empty() ? &empty : const_cast<std::uint8_t*>(v.data()); };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(inputKeyMaterial),
                                          inputKeyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) cryptoLibraryFailure("HKDF derive");
    return out;
}

SymmetricKey VaultCrypto::deriveSubkey(const SymmetricKey& masterKey, ByteView salt, ByteView info) {
    Bytes out = hkdfSha256(masterKey.bytes(), salt, info, SymmetricKey::size);
    SymmetricKey key(out);
    secureZero(out.data(), out.size());
    return key;
}

SymmetricKey VaultCrypto::deriveColumnKey(const SymmetricKey& masterKey) {
    return deriveSubkey(masterKey, bytesOf(vaultSaltLabel), bytesOf(columnInfoLabel));
}

SymmetricKey VaultCrypto::deriveChunkKey(const SymmetricKey& masterKey, ByteView chunkSalt) {
    return deriveSubkey(masterKey, chunkSalt, bytesOf(chunkInfoLabel));
}

SymmetricKey VaultCrypto::deriveDocumentKeyHashKey(const SymmetricKey& masterKey) {
    return deriveSubkey(masterKey, bytesOf(vaultSaltLabel), bytesOf(documentKeyInfoLabel));
}

Bytes VaultCrypto::seal(ByteView plaintext, const SymmetricKey& key, ByteView associatedData) {
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX) - sealOverhead ||
        associatedData.size() > static_cast<std::size_t>(INT32_MAX))
        throw VaultCryptoError::invalidCiphertextFormat();
    Bytes out(sealOverhead + plaintext.size());
    if (RAND_bytes(out.data(), static_cast<int>(nonceSize)) != 1) {
        Bytes fallback = randomBytes(static_cast<int>(nonceSize));
        std::copy(fallback.begin(), fallback.end(), out.begin());
    }
    std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), out.data()) != 1)
        cryptoLibraryFailure("AES-GCM init");
    if (!associatedData.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1)
        cryptoLibraryFailure("AES-GCM associated data");
    std::uint8_t* cipher = out.data() + nonceSize;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        cryptoLibraryFailure("AES-GCM encrypt");
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + plaintext.size(), &len) != 1)
        cryptoLibraryFailure("AES-GCM final");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + plaintext.size()) != 1)
        throw VaultCryptoError::invalidCiphertextFormat();
    return out;
}

Bytes VaultCrypto::open(ByteView combined, const SymmetricKey& key, ByteView associatedData) {
    if (combined.size() < sealOverhead) throw VaultCryptoError::invalidCiphertextFormat();
    if (combined.size() > static_cast<std::size_t>(INT32_MAX) ||
        associatedData.size() > static_cast<std::size_t>(INT32_MAX))
        throw VaultCryptoError::decryptionFailed();
    const std::size_t cipherSize = combined.size() - sealOverhead;
    const std::uint8_t* nonce = combined.data();
    const std::uint8_t* cipher = combined.data() + nonceSize;
    const std::uint8_t* tag = cipher + cipherSize;
    Bytes plain(cipherSize);
    std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) != 1)
        throw VaultCryptoError::decryptionFailed();
    if (!associatedData.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1)
        throw VaultCryptoError::decryptionFailed();
    if (cipherSize > 0 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipherSize)) != 1)
        throw VaultCryptoError::decryptionFailed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, const_cast<std::uint8_t*>(tag)) != 1)
        throw VaultCryptoError::decryptionFailed();
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipherSize, &len) != 1) {
        // The tag did not verify: never hand out what was decrypted.
        secureZero(plain.data(), plain.size());
        throw VaultCryptoError::decryptionFailed();
    }
    return plain;
}

Bytes VaultCrypto::randomBytes(int count) {
    if (count < 0) std::abort();
    Bytes out(static_cast<std::size_t>(count));
    if (count == 0) return out;
    if (RAND_bytes(out.data(), count) != 1) {
        // The system generator failed: draw each byte from the standard library's system generator.
        std::random_device device;
        for (auto& b : out) {
            const std::uint64_t draw = (std::uint64_t(device()) << 32) | device();
            b = static_cast<std::uint8_t>(draw & 0xff);
        }
    }
    return out;
}

std::string VaultCrypto::sha256Hex(std::string_view text) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return toHex(ByteView(digest, sizeof digest));
}

std::string VaultCrypto::hmacSha256Hex(const SymmetricKey& key, std::string_view text) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.bytes().data(), static_cast<int>(SymmetricKey::size),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length))
        cryptoLibraryFailure("HMAC");
    return toHex(ByteView(digest, length));
}

}  // namespace tavorin::vault
