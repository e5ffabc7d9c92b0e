#include "workspace-model/rejection/rejection.h"

#include <gtest/gtest.h>

namespace vexamoor::rejection {
namespace {

TEST(Catalogue, CodesAndKinds) {
    const auto codes = Codes();
    ASSERT_EQ(codes.size(), 74u);
    EXPECT_EQ(codes.front(), "app_capability_unresolved");
    EXPECT_EQ(codes.back(), "workspace_contract_regression");
    int by_kind[5] = {};
    for (const auto& c : codes) {
        const auto r = Explain(c);
        ASSERT_TRUE(r);
        if (r->Kind == "source_admission") ++by_kind[0];
        if (r->Kind == "authorization") ++by_kind[1];
        if (r->Kind == "internal") ++by_kind[2];
        if (r->Kind == "conflict") ++by_kind[3];
        if (r->Kind == "limit") ++by_kind[4];
    }
    EXPECT_EQ(by_kind[0], 60);
    EXPECT_EQ(by_kind[1], 6);
    EXPECT_EQ(by_kind[2], 5);
    EXPECT_EQ(by_kind[3], 2);
    EXPECT_EQ(by_kind[4], 1);
    EXPECT_FALSE(Explain("no_such_code"));
}

}  // namespace
}  // namespace vexamoor::rejection
