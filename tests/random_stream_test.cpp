#include "schedule/random_stream.h"

#include <gtest/gtest.h>

#include <cmath>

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

// The generator one step at a time, by Schrage's method in 32-bit arithmetic.
struct OneAtATime {
    int32_t s1, s2;
    double next() {
        int32_t k = s1 / 53668;
        s1 = 40014 * (s1 - k * 53668) - k * 12211;
        if (s1 < 0) s1 += 2147483563;
        k = s2 / 52774;
        s2 = 40692 * (s2 - k * 52774) - k * 3791;
        if (s2 < 0) s2 += 2147483399;
        int32_t z = s1 - s2;
        if (z < 1) z += 2147483562;
        return z * 4.65661305739176e-10;
    }
};

TEST(RandomStream, DrawsAheadYetHandsOutTheStreamInOrder) {
    // Across several batches, either kind of draw gives the next deviate (or
    // its logarithm) and leaves the state after it; a new seed drops what was
    // drawn ahead.
    RandomStream s;
    s.seed_stream(20061, 20098);
    OneAtATime ref{20061, 20098};
    for (int i = 0; i < 5 * RandomStream::kBatch + 3; ++i) {
        const double want = ref.next();
        if (i % 3 == 0) {
            ASSERT_EQ(s.next_uniform(), want) << i;
        } else {
            ASSERT_EQ(s.next_log_uniform(), std::log(want)) << i;
        }
        ASSERT_EQ(s.s1(), ref.s1) << i;
        ASSERT_EQ(s.s2(), ref.s2) << i;
    }
    s.seed_stream(7, 44);
    ref = {7, 44};
    EXPECT_EQ(s.s1(), 7);
    EXPECT_EQ(s.next_log_uniform(), std::log(ref.next()));
    EXPECT_EQ(s.s2(), ref.s2);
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
