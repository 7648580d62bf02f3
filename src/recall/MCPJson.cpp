#include "recall/MCPJson.h"

#include <cmath>

#include "util/Text.h"

namespace tavorin::recall {

namespace {

void writeString(std::string& out, std::string_view raw) {
    std::string repaired;
    if (!text::isValidUTF8(raw)) {
        repaired = text::sanitizeUTF8(raw);
        raw = repaired;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void writeValue(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            // nlohmann's object is an ordered map: iteration is already in ascending key order.
            for (auto it = value.cbegin(); it != value.cend(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, it.key());
                out.push_back(':');
                writeValue(out, it.value());
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeValue(out, element);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::string:
            writeString(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) throw JsonWriteError("number without a JSON form");
            out += value.dump();
            break;
        case Json::value_t::binary:
            throw JsonWriteError("binary value without a JSON form");
        case Json::value_t::discarded:
            throw JsonWriteError("discarded value without a JSON form");
        default:
            out += value.dump();
            break;  // null, booleans, integers
    }
}

}  // namespace

std::string writeMCPJson(const Json& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

void appendMCPJson(std::string& out, const Json& value) {
    writeValue(out, value);
}

bool nestingExceeds(std::string_view jsonText, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : jsonText) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

std::optional<Json> parseRequestJson(std::string_view text) {
    if (nestingExceeds(text, maxRequestNestingDepth)) return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace tavorin::recall
