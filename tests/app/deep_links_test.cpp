// What desktop-search identifiers and tavorin:// links ask for.

#include <gtest/gtest.h>

#include "app/DeepLinks.h"

namespace tavorin::app {
namespace {

TEST(DeepLinks, RecognisesSearchIdentifiersAndTavorinLinks) {
    using A = DeepLink::Action;
    struct Case {
        const char* input;
        std::optional<DeepLink> expected;
    };
    const Case cases[] = {
        {"frame-42", DeepLink{42, A::openInTimeline}},
        {"  frame-42\n", DeepLink{42, A::openInTimeline}},
        {"tavorin://frame/42", DeepLink{42, A::openInTimeline}},
        {"TAVORIN://Frame/42", DeepLink{42, A::openInTimeline}},
        {"tavorin://pin/7", DeepLink{7, A::pinToDesktop}},
        {"tavorin://pin/7/extra", DeepLink{7, A::pinToDesktop}},
        {"tavorin://pin/7?x=1", DeepLink{7, A::pinToDesktop}},
        {"tavorin://pin/0", std::nullopt},
        {"tavorin://pin/-3", std::nullopt},
        {"tavorin://pin/+3", std::nullopt},
        {"tavorin://pin/3x", std::nullopt},
        {"tavorin://pin/99999999999999999999", std::nullopt},
        {"tavorin://frames/4", std::nullopt},
        {"tavorin://frame", std::nullopt},
        {"tavorin:frame/4", std::nullopt},
        {"https://frame/4", std::nullopt},
        {"frame-", std::nullopt},
        {"frame-abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDeepLink(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tavorin::app
