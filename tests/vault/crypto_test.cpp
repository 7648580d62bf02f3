#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "vault/VaultCrypto.h"

namespace tavorin::vault {
namespace {

Bytes hex(std::string_view text) {
    Bytes b = fromHex(text);
    if (b.empty() && !text.empty()) ADD_FAILURE() << "bad hex in test vector: " << text;
    return b;
}

SymmetricKey keyFromHex(std::string_view text) {
    return SymmetricKey(hex(text));
}

const SymmetricKey kMaster = keyFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

template <typename F>
VaultCryptoError::Kind errorKindOf(F&& f) {
    try {
        f();
    } catch (const VaultCryptoError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no VaultCryptoError thrown";
    return VaultCryptoError::Kind::keychainFailure;
}

TEST(VaultCryptoHkdf, PublishedTestVectors) {
    // RFC 5869, test case 1: basic test case with SHA-256.
    EXPECT_EQ(
        toHex(VaultCrypto::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                      hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: zero-length salt and info (the salt becomes a block of zeros).
    EXPECT_EQ(toHex(VaultCrypto::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(VaultCryptoHkdf, VaultKeysMatchAnIndependentHkdf) {
    // Expected values from HKDF written out step by step with Python's hmac module (RFC 5869, 2.2 and
    // 2.3) over the master key 00..1f. They pin the label bytes: a vault written by any build must open
    // in every other.
    EXPECT_EQ(toHex(VaultCrypto::deriveColumnKey(kMaster).bytes()),
              "c04ffefd588833dfb169479271a0bd46c270ca192e434aa463f718216d74bca2");
    EXPECT_EQ(toHex(VaultCrypto::deriveChunkKey(kMaster, hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf")).bytes()),
              "ce1c32a4748cf87266ecfa00f56e7a2c63f22ee39b821edb0b029dccdc455d7b");
    // The vault's key type goes through the same HKDF as any input key material.
    EXPECT_EQ(toHex(VaultCrypto::deriveSubkey(kMaster, bytesOf("s"), bytesOf("i")).bytes()),
              toHex(VaultCrypto::hkdfSha256(kMaster.bytes(), bytesOf("s"), bytesOf("i"), 32)));
    EXPECT_EQ(VaultCrypto::deriveChunkKey(kMaster, Bytes(16, 1)),
              VaultCrypto::deriveChunkKey(kMaster, Bytes(16, 1)));
    EXPECT_FALSE(VaultCrypto::deriveChunkKey(kMaster, Bytes(16, 1)) ==
                 VaultCrypto::deriveChunkKey(kMaster, Bytes(16, 2)));
    EXPECT_EQ(VaultCrypto::deriveColumnKey(kMaster), VaultCrypto::deriveColumnKey(kMaster));
    EXPECT_FALSE(VaultCrypto::deriveColumnKey(kMaster) == kMaster);
    EXPECT_EQ(VaultCrypto::vaultSaltLabel.size(), 21u);
    EXPECT_EQ(VaultCrypto::columnInfoLabel.size(), 21u);
    EXPECT_EQ(VaultCrypto::chunkInfoLabel.size(), 16u);
}

TEST(VaultCryptoSeal, OpensAPublishedAesGcmVector) {
    // AES-256-GCM test case 16 of McGrew and Viega's GCM paper (96-bit IV, associated data),
    // in the combined form IV + ciphertext + tag; checked with Python's cryptography package.
    const SymmetricKey key = keyFromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const Bytes combined =
        hex("cafebabefacedbaddecaf888"
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
            "c5f61e63"
            "93ba7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
    const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    EXPECT_EQ(toHex(VaultCrypto::open(combined, key, aad)),
              "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5"
              "25b16aedf5"
              "aa0de657ba637b39");
    // The empty plaintext under the same key and IV: exactly 28 bytes.
    const Bytes empty = hex("cafebabefacedbaddecaf888fd2caa16a5832e76aa132c1453eeda7e");
    EXPECT_TRUE(VaultCrypto::open(empty, key).empty());
}

// Python's cryptography package seals, we open; we seal, it opens. The interpreter is the one
// scripts/install-deps provides the package for.
std::string runPython(const std::string& script, const std::vector<std::string>& args) {
    std::string command = std::string(TAVORIN_PYTHON3) + " -c '" + script + "'";
    for (const auto& a : args) command += " " + a;
    command += " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        if (::pclose(pipe) != 0) ADD_FAILURE() << "python failed: " << output;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

TEST(VaultCryptoSeal, InteroperatesWithPythonCryptography) {
    const std::string probe = runPython("import cryptography; print(\"ok\")", {});
    ASSERT_EQ(probe, "ok") << TAVORIN_PYTHON3
                           << " cannot import cryptography (scripts/install-deps installs it)";

    const SymmetricKey key = SymmetricKey::random();
    const Bytes plaintext = bytesOf("Grüße aus dem Tresor \x00\x01\xff");
    const Bytes aad = bytesOf("20240501-1200.chunk");
    const char* sealScript =
        "import sys, os\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "k, p, a = (bytes.fromhex(x) for x in sys.argv[1:4])\n"
        "n = os.urandom(12)\n"
        "print((n + AESGCM(k).encrypt(n, p, a)).hex())\n";
    const std::string theirs = runPython(sealScript, {toHex(key.bytes()), toHex(plaintext), toHex(aad)});
    EXPECT_EQ(VaultCrypto::open(hex(theirs), key, aad), plaintext);

    const char* openScript =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "k, c, a = (bytes.fromhex(x) for x in sys.argv[1:4])\n"
        "print(AESGCM(k).decrypt(c[:12], c[12:], a).hex())\n";
    const Bytes ours = VaultCrypto::seal(plaintext, key, aad);
    EXPECT_EQ(runPython(openScript, {toHex(key.bytes()), toHex(ours), toHex(aad)}), toHex(plaintext));
}

TEST(VaultCryptoSeal, SizesAroundTheNonceAndTag) {
    const SymmetricKey key = SymmetricKey::random();
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100'000u}) {
        const Bytes plain = VaultCrypto::randomBytes(static_cast<int>(n));
        const Bytes sealed = VaultCrypto::seal(plain, key);
        EXPECT_EQ(sealed.size(), n + 28);
        EXPECT_EQ(VaultCrypto::open(sealed, key), plain);
    }
    // 27 bytes or fewer can hold no nonce and tag: malformed, tested before anything else.
    for (std::size_t n = 0; n < 28; ++n)
        EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(Bytes(n, 0), key); }),
                  VaultCryptoError::Kind::invalidCiphertextFormat)
            << n;
    // 28 bytes with a tag that does not verify: a failed decryption, not a malformed payload.
    EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(Bytes(28, 0), key); }),
              VaultCryptoError::Kind::decryptionFailed);
}

TEST(VaultCryptoSeal, EveryFlippedByteIsDetected) {
    const SymmetricKey key = SymmetricKey::random();
    const Bytes sealed = VaultCrypto::seal(bytesOf("a secret line of text"), key, bytesOf("file-a"));
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80}) {
            Bytes damaged = sealed;
            damaged[i] ^= flip;
            EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(damaged, key, bytesOf("file-a")); }),
                      VaultCryptoError::Kind::decryptionFailed)
                << "byte " << i;
        }
    }
    Bytes truncated(sealed.begin(), sealed.end() - 1);
    EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(truncated, key, bytesOf("file-a")); }),
              VaultCryptoError::Kind::decryptionFailed);
}

TEST(VaultCryptoSeal, AssociatedDataAndKeyAreBound) {
    const SymmetricKey key = SymmetricKey::random();
    const Bytes record = VaultCrypto::seal(bytesOf("frame"), key, bytesOf("20240501-1200.chunk"));
    EXPECT_EQ(VaultCrypto::open(record, key, bytesOf("20240501-1200.chunk")), bytesOf("frame"));
    for (const Bytes& other : {bytesOf("20240501-1205.chunk"), Bytes{}}) {
        EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(record, key, other); }),
                  VaultCryptoError::Kind::decryptionFailed);
    }
    const Bytes column = VaultCrypto::seal(bytesOf("text"), key);
    EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(column, key, bytesOf("x")); }),
              VaultCryptoError::Kind::decryptionFailed);
    EXPECT_EQ(errorKindOf([&] { VaultCrypto::open(column, SymmetricKey::random()); }),
              VaultCryptoError::Kind::decryptionFailed);
}

TEST(VaultCryptoSeal, EverySealingDrawsAFreshNonce) {
    const SymmetricKey key = SymmetricKey::random();
    std::set<Bytes> nonces, sealedValues;
    for (int i = 0; i < 200; ++i) {
        const Bytes sealed = VaultCrypto::seal(bytesOf("same text"), key);
        nonces.insert(Bytes(sealed.begin(), sealed.begin() + 12));
        sealedValues.insert(sealed);
        EXPECT_EQ(VaultCrypto::open(sealed, key), bytesOf("same text"));
    }
    EXPECT_EQ(nonces.size(), 200u);
    EXPECT_EQ(sealedValues.size(), 200u);
}

TEST(VaultCryptoError, DescriptionsWordForWord) {
    EXPECT_STREQ(VaultCryptoError::keychainFailure(-25308, "query").what(),
                 "Keyring query failed with status -25308.");
    EXPECT_STREQ(VaultCryptoError::keychainFailure(0, "store").what(),
                 "Keyring store failed with status 0.");
    EXPECT_STREQ(VaultCryptoError::invalidKeyLength(16).what(), "Invalid vault key length (16 bytes).");
    EXPECT_STREQ(VaultCryptoError::invalidCiphertextFormat().what(), "Encrypted vault payload is malformed.");
    EXPECT_STREQ(VaultCryptoError::decryptionFailed().what(), "AES-GCM decryption failed.");
    const auto failure = VaultCryptoError::keychainFailure(-34018, "store");
    EXPECT_EQ(failure.status(), -34018);
    EXPECT_EQ(failure.operation(), "store");
    try {
        SymmetricKey bad(Bytes(31, 0));
        ADD_FAILURE() << "a 31-byte key was accepted";
    } catch (const VaultCryptoError& e) {
        EXPECT_EQ(e.kind(), VaultCryptoError::Kind::invalidKeyLength);
        EXPECT_EQ(e.byteCount(), 31);
    }
}

TEST(VaultCryptoDigest, Sha256AndHmacHex) {
    // FIPS 180-2 examples, and a UTF-8 text checked with Python's hashlib and hmac.
    EXPECT_EQ(VaultCrypto::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(VaultCrypto::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(VaultCrypto::sha256Hex("Grüße 👋"),
              "3745eff80308b1845900bac669c482402d94dcfcff0af891450dc1ff582d8d40");
    EXPECT_EQ(VaultCrypto::hmacSha256Hex(kMaster, "Grüße 👋"),
              "857d99d0d46dd0165b0919fc95462bde2eaeb26ae8b13a6097e3341e1fba80e1");
    for (const std::string& digest : {VaultCrypto::sha256Hex(std::string(1000, '\0')),
                                      VaultCrypto::hmacSha256Hex(SymmetricKey::random(), "")}) {
        EXPECT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    }
}

TEST(VaultCryptoRandom, CountsAndFreshness) {
    EXPECT_TRUE(VaultCrypto::randomBytes(0).empty());
    const Bytes a = VaultCrypto::randomBytes(16), b = VaultCrypto::randomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_FALSE(SymmetricKey::random() == SymmetricKey::random());
}

TEST(VaultCryptoRandomDeathTest, NegativeCountStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(VaultCrypto::randomBytes(-1), "");
}

}  // namespace
}  // namespace tavorin::vault
