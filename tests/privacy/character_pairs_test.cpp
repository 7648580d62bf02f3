#include <gtest/gtest.h>

#include "privacy/CharacterPairs.h"

namespace tavorin::privacy {
namespace {

TEST(CharacterPairs, ALiteralMayBeHeldOnlyWhenEachOfItsPairsIs) {
    const struct {
        std::u16string_view text;
        std::string_view literal;
        bool asWritten;
        bool ignoringCase;
    } cases[] = {
        {u"export ghp_token", "ghp_", true, true},
        {u"gh p_", "ghp_", false, false},  // a pair broken by a space
        {u"xgh hpx", "ghp", true, true},   // each pair apart: it may be held (it is not)
        {u"Bearer", "bearer", false, true},
        {u"BEARER", "bearer", false, true},
        {u"bea rer", "bearer", false, false},
        {u"s", "s", true, true},  // one character: held or not
        {u"S", "s", false, true},
        {u"", "s", false, false},
        {u"any", "", true, true},
        {u"s\u00E9k", "sk", false, false},  // a pair broken by a letter beyond ASCII
        {u"k\nm", "k\n", true, true},
        {u"tok\u212Aen", "token", false, true},  // the Kelvin sign: any literal, ignoring case
        {u"pa\u00DF", "pass", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.literal));
        const CharacterPairs pairs(c.text);
        EXPECT_EQ(pairs.mayHold(c.literal), c.asWritten);
        EXPECT_EQ(pairs.mayHoldIgnoringCase(c.literal), c.ignoringCase);
    }
}

}  // namespace
}  // namespace tavorin::privacy
