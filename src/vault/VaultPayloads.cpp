#include "vault/VaultPayloads.h"

#include <algorithm>
#include <cmath>

#include "util/Json.h"

namespace tavorin::vault {

namespace {

std::optional<std::string> optionalString(const Json& object, const char* key, bool* ok) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        *ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::string> requiredString(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string encodeDocumentPayload(const EncryptedDocumentPayload& payload) {
    Json j = Json::object();
    j["windowTitle"] = payload.windowTitle;
    if (payload.browserURL) j["browserURL"] = *payload.browserURL;
    j["ocrText"] = payload.ocrText;
    if (payload.tablesMarkdown) j["tablesMarkdown"] = *payload.tablesMarkdown;
    return dumpJson(j);
}

std::string encodeEpisodeMeta(const EncryptedEpisodeMeta& meta) {
    Json j = Json::object();
    j["lastWindowTitle"] = meta.lastWindowTitle;
    if (meta.lastBrowserURL) j["lastBrowserURL"] = *meta.lastBrowserURL;
    return dumpJson(j);
}

std::optional<EncryptedDocumentPayload> decodeDocumentPayload(std::string_view json) {
    const Json j = Json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto title = requiredString(j, "windowTitle");
    auto text = requiredString(j, "ocrText");
    if (!title || !text) return std::nullopt;
    bool ok = true;
    EncryptedDocumentPayload payload{std::move(*title), optionalString(j, "browserURL", &ok),
                                     std::move(*text), optionalString(j, "tablesMarkdown", &ok)};
    if (!ok) return std::nullopt;
    return payload;
}

std::optional<EncryptedEpisodeMeta> decodeEpisodeMeta(std::string_view json) {
    const Json j = Json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto title = requiredString(j, "lastWindowTitle");
    if (!title) return std::nullopt;
    bool ok = true;
    EncryptedEpisodeMeta meta{std::move(*title), optionalString(j, "lastBrowserURL", &ok)};
    if (!ok) return std::nullopt;
    return meta;
}

std::optional<EncryptedDocumentPayload> openSealedDocumentPayload(ByteView sealed,
                                                                  const SymmetricKey& columnKey) {
    if (sealed.size() < VaultCrypto::sealOverhead) return std::nullopt;
    try {
        Bytes plain = VaultCrypto::open(sealed, columnKey);
        auto payload = decodeDocumentPayload(
            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        secureZero(plain.data(), plain.size());
        return payload;
    } catch (const VaultCryptoError&) {
        return std::nullopt;
    }
}

std::string documentKeyText(const EncryptedDocumentPayload& payload) {
    std::string text;
    text.reserve(payload.windowTitle.size() + payload.ocrText.size() + 3 +
                 (payload.browserURL ? payload.browserURL->size() : 0) +
                 (payload.tablesMarkdown ? payload.tablesMarkdown->size() : 0));
    text += payload.windowTitle;
    text += '\n';
    if (payload.browserURL) text += *payload.browserURL;
    text += '\n';
    text += payload.ocrText;
    text += '\n';
    if (payload.tablesMarkdown) text += *payload.tablesMarkdown;
    return text;
}

Bytes quantizeVector(const std::vector<float>& vector) {
    Bytes out;
    out.reserve(vector.size());
    for (float x : vector) {
        double q = std::round(static_cast<double>(x) * 127.0);  // halves away from zero
        if (std::isnan(q)) q = 0;
        q = std::clamp(q, -127.0, 127.0);
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(q)));
    }
    return out;
}

std::vector<float> dequantizeVector(ByteView bytes) {
    std::vector<float> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out.push_back(static_cast<float>(static_cast<std::int8_t>(b)) / 127.0f);
    return out;
}

}  // namespace tavorin::vault
