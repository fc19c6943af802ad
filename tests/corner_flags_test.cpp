// The corner flags and counts of the statistics refresh.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

// The corner flags are refreshed only around the event's protofilament: a
// change to a second contact of another protofilament waits for its own refresh.
TEST(CornerFlags, RefreshOnlyAroundTheEvent) {
    auto m = make_model(kDefaultConstants, 3);
    Lattice& l = m->lattice;
    EXPECT_TRUE(l.stat_iscorner(1));  // (13, 5) and (12, 5) beside its next site
    EXPECT_TRUE(l.stat_istruecorner(1));
    for (int32_t p = 2; p <= kProtofilaments; ++p) EXPECT_FALSE(l.stat_iscorner(p) || l.stat_istruecorner(p)) << p;
    EXPECT_EQ(l.n_corner(), 1);
    EXPECT_EQ(l.n_truecorner(), 1);

    auto grow = [&](int32_t x) {
        const int32_t y = ++l.stat_height_tub[x];
        l.set_empty(x, y, false);
        l.set_gtp(x, y, true);
        l.refresh_statistics(x);
    };
    grow(3);  // refreshes 2, 3, 4: protofilament 4 now has (3, 6) on its left
    EXPECT_TRUE(l.stat_iscorner(4));
    EXPECT_FALSE(l.stat_istruecorner(4));
    EXPECT_TRUE(l.stat_iscorner(2));
    grow(2);  // refreshes 1, 2, 3; (2, 6) completes protofilament 4's left pair unseen
    EXPECT_FALSE(l.stat_istruecorner(4));
    EXPECT_FALSE(l.stat_iscorner(2));  // next sites (2, 7) and (3, 7) have no filled contact
    EXPECT_FALSE(l.stat_iscorner(3));
    EXPECT_EQ(l.n_corner(), 2);  // protofilament 1 at the seam step, and 4 (not refreshed)
    EXPECT_EQ(l.n_truecorner(), 1);
    grow(5);  // refreshes 4, 5, 6: now protofilament 4 sees both
    EXPECT_TRUE(l.stat_istruecorner(4));
}

}  // namespace
}  // namespace mtsim::testing
