#include "schedule/random_stream.h"

#include <gtest/gtest.h>

namespace mtsim {
namespace {

struct StreamVector {
    uint32_t a, b;
    int32_t s1, s2;  // state after seeding
    double first[3];
};

// Independent reference draws for four seeds.
const StreamVector kVectors[] = {
    {12345, 12382, 12345, 12382, {0x1.fda53f126fbacp-1, 0x1.d470ff3313087p-1, 0x1.e50d14161aae4p-1}},
    {1, 38, 1, 38, {0x1.ffa41053c2f1bp-1, 0x1.c7fb32a6ccceap-2, 0x1.a09ad384a6cf9p-2}},
    {0, 0, 2147483562, 2147483398, {0x1.a500011791ffdp-22, 0x1.a178b9153a2a0p-6, 0x1.68f9ff1fb602ap-2}},
    {2147483562, 2147483399, 2147483562, 1, {0x1.fffb12f7fcb97p-1, 0x1.eef5f950af567p-2, 0x1.93020f539f5d5p-2}},
};

TEST(RandomStream, SeedsAndDrawsMatchReferenceVectors) {
    for (const auto& v : kVectors) {
        RandomStream s;
        s.seed_stream(v.a, v.b);
        EXPECT_EQ(s.s1(), v.s1);
        EXPECT_EQ(s.s2(), v.s2);
        for (double want : v.first) EXPECT_EQ(s.next_uniform(), want) << "seed " << v.a << "," << v.b;
    }
}

TEST(RandomStream, FirstTwoDrawsFollowTheRecurrence) {
    // Seed (1, 38), worked by hand: s1 = 40014, s2 = 38 * 40692 = 1546296,
    // z = 40014 - 1546296 + 2147483562 = 2145977280; then s1 = 40014^2 mod m1 =
    // 1601120196, s2 = 40692 * (1546296 - 29 * 52774) - 3791 * 29 = 644858261,
    // z = 1601120196 - 644858261 = 956261935.
    RandomStream s;
    s.seed_stream(1, 38);
    EXPECT_EQ(s.next_uniform(), 2145977280 * 4.65661305739176e-10);
    EXPECT_EQ(s.s1(), 40014);
    EXPECT_EQ(s.s2(), 1546296);
    EXPECT_EQ(s.next_uniform(), 956261935 * 4.65661305739176e-10);
    EXPECT_EQ(s.s1(), 1601120196);
    EXPECT_EQ(s.s2(), 644858261);
}

TEST(RandomStream, SeedingFoldsLargeValuesAndMapsZero) {
    const struct {
        uint32_t a, b;
        int32_t s1, s2;
    } cases[] = {
        {0, 0, 2147483562, 2147483398},                 // same as an unseeded stream
        {2147483562, 2147483398, 2147483562, 2147483398},  // at the limit: kept
        {2147483563, 2147483399, 1, 1},                  // just above: folded once
        {4294967295u, 4294967295u, 171, 499},            // folded twice is still too big: +172 / +500
        {4294967124u, 4294966796u, 2147483562, 2147483398},
    };
    for (const auto& c : cases) {
        RandomStream s;
        s.seed_stream(c.a, c.b);
        EXPECT_EQ(s.s1(), c.s1) << c.a;
        EXPECT_EQ(s.s2(), c.s2) << c.b;
    }
    RandomStream unseeded, zero;
    zero.seed_stream(0, 0);
    EXPECT_EQ(unseeded.next_uniform(), zero.next_uniform());
}

TEST(RandomStream, DeviatesStayStrictlyInsideTheUnitInterval) {
    EXPECT_EQ(1 * RandomStream::kScale, 4.65661305739176e-10);
    EXPECT_EQ(2147483562 * RandomStream::kScale, 0.9999999995343367);
    EXPECT_LT(2147483562 * RandomStream::kScale, 1.0);
    RandomStream s;
    s.seed_stream(987654321, 987654358);
    for (int i = 0; i < 1000000; ++i) {
        double u = s.next_uniform();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

}  // namespace
}  // namespace mtsim
