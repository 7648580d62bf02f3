// How tool arguments are read: every accepted form, every fallback to the default, and the clamps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recall/MCPServer.h"

namespace tavorin::recall {
namespace {

TEST(MCPArguments, IntArgumentAcceptsIntegersNumbersAndSignedDigitStrings) {
    struct Case {
        const char* name;
        std::optional<Json> value;  // nothing: absent
        std::int64_t expected;
    };
    // Default 5, range 1..100, as the search's "limit".
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 5},
        {"null", Json(nullptr), 5},
        {"integer", Json(7), 7},
        {"zero clamps up", Json(0), 1},
        {"above the range clamps down", Json(500), 100},
        {"negative", Json(-3), 1},
        {"fraction truncates", Json(3.9), 3},
        {"negative fraction truncates toward zero", Json(-0.9), 1},
        {"huge number", Json(1e300), 100},
        {"unsigned beyond 64-bit signed", Json(std::numeric_limits<std::uint64_t>::max()), 100},
        {"digit string", Json("7"), 7},
        {"plus sign", Json("+12"), 12},
        {"minus sign clamps", Json("-12"), 1},
        {"decimal point", Json("7.5"), 5},
        {"leading space", Json(" 7"), 5},
        {"trailing space", Json("7 "), 5},
        {"exponent", Json("1e2"), 5},
        {"empty string", Json(""), 5},
        {"sign only", Json("-"), 5},
        {"beyond 64 bits", Json("99999999999999999999"), 5},
        {"boolean", Json(true), 5},
        {"object", Json::object({{"a", 1}}), 5},
        {"array", Json::array({7}), 5},
    };
    for (const auto& c : cases) {
        const Json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(MCPServer::intArgument(value, 5, 1, 100), c.expected) << c.name;
    }
}

TEST(MCPArguments, OptionalInt64KeepsFullRangeAndRefusesEverythingElse) {
    const Json big("9223372036854775807"), smallest("-9223372036854775808"), tooBig("9223372036854775808");
    EXPECT_EQ(MCPServer::optionalInt64Argument(&big), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(MCPServer::optionalInt64Argument(&smallest), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(MCPServer::optionalInt64Argument(&tooBig), std::nullopt);
    const Json fraction(42.7), letters("abc"), nothing(nullptr), huge(1e30);
    EXPECT_EQ(MCPServer::optionalInt64Argument(&fraction), 42);
    EXPECT_EQ(MCPServer::optionalInt64Argument(&letters), std::nullopt);
    EXPECT_EQ(MCPServer::optionalInt64Argument(&nothing), std::nullopt);
    EXPECT_EQ(MCPServer::optionalInt64Argument(&huge), std::nullopt);
    EXPECT_EQ(MCPServer::optionalInt64Argument(nullptr), std::nullopt);
}

TEST(MCPArguments, DoubleArgumentTakesNumbersAndCompleteNumericStrings) {
    const Json number(0.25), integer(2), text("0.5"), exponent("1e-3"), signedText("+0.5"), spaced(" 0.5"),
        trailing("0.5x"), empty(""), flag(false);
    EXPECT_EQ(MCPServer::doubleArgument(&number), 0.25);
    EXPECT_EQ(MCPServer::doubleArgument(&integer), 2.0);
    EXPECT_EQ(MCPServer::doubleArgument(&text), 0.5);
    EXPECT_EQ(MCPServer::doubleArgument(&exponent), 0.001);
    EXPECT_EQ(MCPServer::doubleArgument(&signedText), 0.5);
    EXPECT_EQ(MCPServer::doubleArgument(&spaced), std::nullopt);
    EXPECT_EQ(MCPServer::doubleArgument(&trailing), std::nullopt);
    EXPECT_EQ(MCPServer::doubleArgument(&empty), std::nullopt);
    EXPECT_EQ(MCPServer::doubleArgument(&flag), std::nullopt);
}

}  // namespace
}  // namespace tavorin::recall
