#pragma once

// The plaintexts sealed into the vault database's columns.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Bytes.h"
#include "vault/VaultCrypto.h"

namespace tavorin::vault {

// The texts of one document (documents.encrypted_payload). Frames with identical texts share it.
struct EncryptedDocumentPayload {
    std::string windowTitle;
    std::optional<std::string> browserURL;
    std::string ocrText;
    std::optional<std::string> tablesMarkdown;

    bool operator==(const EncryptedDocumentPayload&) const = default;
};

// The latest texts of an episode (episodes.encrypted_meta). Written, never read back by the system.
struct EncryptedEpisodeMeta {
    std::string lastWindowTitle;
    std::optional<std::string> lastBrowserURL;

    bool operator==(const EncryptedEpisodeMeta&) const = default;
};

// Compact JSON objects whose keys are the field names; absent optionals are left out.
std::string encodeDocumentPayload(const EncryptedDocumentPayload& payload);
std::string encodeEpisodeMeta(const EncryptedEpisodeMeta& meta);
// Accept any JSON object of the right shape (a null optional reads as absent); nothing otherwise.
std::optional<EncryptedDocumentPayload> decodeDocumentPayload(std::string_view json);
std::optional<EncryptedEpisodeMeta> decodeEpisodeMeta(std::string_view json);

// A document's sealed texts (documents.encrypted_payload) opened with the vault's column key; nothing
// when the value does not open or decode. The opened bytes are wiped once decoded.
std::optional<EncryptedDocumentPayload> openSealedDocumentPayload(ByteView sealed,
                                                                  const SymmetricKey& columnKey);

// The text the document key is computed over: title, address, text and tables joined by line breaks,
// absent values as empty texts.
std::string documentKeyText(const EncryptedDocumentPayload& payload);

// Stored embeddings: one signed byte per component, x * 127 rounded half away from zero and limited to
// -127...127; reading gives b / 127.
Bytes quantizeVector(const std::vector<float>& vector);
std::vector<float> dequantizeVector(ByteView bytes);

}  // namespace tavorin::vault
