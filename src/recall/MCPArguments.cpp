#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "recall/MCPServer.h"

namespace tavorin::recall {

namespace {

// A whole JSON number as a 64-bit integer: integers as they are (unsigned ones beyond the signed range
// saturate), other numbers truncated toward zero. Nothing for a float outside the 64-bit range.
std::optional<std::int64_t> integerOfNumber(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

// "+12", "-7", "42": an optional sign and at least one decimal digit, nothing else, within 64 bits.
std::optional<std::int64_t> integerOfString(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parse with the sign attached so that the most negative value fits.
    std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t result = 0;
    const auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), result);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::int64_t> MCPServer::optionalInt64Argument(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return integerOfNumber(*value);
    if (value->is_string()) return integerOfString(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::int64_t MCPServer::intArgument(const Json* value, std::int64_t defaultValue, std::int64_t lower,
                                    std::int64_t upper) {
    std::int64_t result = defaultValue;
    if (value && value->is_number_float()) {
        // A huge or tiny number still means "as much as allowed" or "as little as allowed".
        const double truncated = std::trunc(value->get<double>());
        if (truncated >= 9223372036854775808.0) {
            result = upper;
        } else if (truncated < -9223372036854775808.0) {
            result = lower;
        } else {
            result = static_cast<std::int64_t>(truncated);
        }
    } else if (value && value->is_number_unsigned() &&
               value->get<std::uint64_t>() >
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        result = upper;
    } else if (const auto read = optionalInt64Argument(value)) {
        result = *read;
    }
    return std::clamp(result, lower, upper);
}

std::optional<double> MCPServer::doubleArgument(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    // Only a complete number: no surrounding blanks, nothing after it.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double parsed = ::strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
}

}  // namespace tavorin::recall
