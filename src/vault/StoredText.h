#pragma once

// What the vault makes of every text it stores, indexes or hands back: secrets replaced by "[REDACTED]",
// then Unicode NFC (which also repairs invalid UTF-8). Frame insertion and the legacy import share it, so
// that an imported row is recognised among the frames already stored. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace tavorin::vault {

std::string storedText(std::string_view raw);
std::optional<std::string> storedOptionalText(const std::optional<std::string>& raw);

}  // namespace tavorin::vault
