// UUID spellings and random generation.
#include "uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace vexamoor::uuid {
namespace {

TEST(UUID, AcceptedSpellingsGiveTheCanonicalForm) {
    const char* want = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
    for (const char* s : {"3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d", "3F1C2A8E-6B0D-4C55-9A2E-1D2F3A4B5C6D",
                          "3f1c2a8e6b0d4c559a2e1d2f3a4b5c6d", "{3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d}",
                          "urn:uuid:3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d", "URN:UUID:3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d"}) {
        auto u = parse(s);
        ASSERT_TRUE(u.ok()) << s;
        EXPECT_EQ(u->str(), want);
    }
    for (const char* s : {"", "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6", "3f1c2a8e_6b0d-4c55-9a2e-1d2f3a4b5c6d",
                          "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6g", "(3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d)",
                          "../../../etc/passwd-aaaaaaaaaaaaaaaaaa"}) {
        EXPECT_FALSE(parse(s).ok()) << s;
    }
    EXPECT_TRUE(is_canonical(want));
    EXPECT_FALSE(is_canonical("3f1c2a8e6b0d4c559a2e1d2f3a4b5c6d"));
}

TEST(UUID, RandomIsVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto s = random_string();
        EXPECT_EQ(s[14], '4');
        EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vexamoor::uuid
