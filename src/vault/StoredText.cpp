#include "vault/StoredText.h"

#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::vault {

std::string storedText(std::string_view raw) {
    return text::normalizeNFC(privacy::PrivacyFilter::redactSecrets(raw));
}

std::optional<std::string> storedOptionalText(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return storedText(std::string_view(*raw));
}

}  // namespace tavorin::vault
