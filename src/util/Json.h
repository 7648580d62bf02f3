#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavorin {

using Json = nlohmann::json;

// Compact JSON, keys sorted (nlohmann's objects keep them sorted), non-ASCII written as UTF-8 rather than
// \u escapes. Invalid UTF-8 inside strings is replaced by U+FFFD instead of throwing.
inline std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses without throwing; a parse failure gives a discarded value (check with is_discarded()).
inline Json parseJson(const std::string& text) { return Json::parse(text, nullptr, false); }

}  // namespace tavorin
