// The uniform deviates behind every fresh waiting time: L'Ecuyer's 1988
// combined multiplicative congruential generator, without a shuffle table.
// Seeded once; advanced only by the rate update, one draw per fresh time.
//
// A fresh time needs ln u, and the logarithm's latency would sit on the
// event's critical path. Since the stream's deviates depend on nothing but
// the seed, the stream draws sixteen at a time and takes their logarithms in
// one loop, where the calls overlap; it hands them out in order. The deviates,
// their logarithms and the state reported after each draw are exactly those
// of drawing one at a time.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace mtsim {

// a, a^2, .., a^N mod m, for m below 2^31.
template <int32_t N>
constexpr std::array<int64_t, N> powers_mod(int64_t a, int64_t m) {
    std::array<int64_t, N> p{};
    p[0] = a % m;
    for (int32_t k = 1; k < N; ++k) p[k] = p[k - 1] * a % m;
    return p;
}

class RandomStream {
public:
    static constexpr int32_t kModulus1 = 2147483563;
    static constexpr int32_t kModulus2 = 2147483399;
    // The 64-bit float nearest to 4.65661305739176e-10, not 1/kModulus1.
    static constexpr double kScale = 4.65661305739176e-10;
    static constexpr int32_t kBatch = 16;

    void seed_stream(uint32_t a, uint32_t b);

    // The next deviate, 0 < u < 1: z lies in 1..2147483562.
    double next_uniform() { return take().u; }
    // ln u of the next deviate (always finite).
    double next_log_uniform() { return take().log_u; }

    // The generator's state after the last deviate taken.
    int32_t s1() const { return s1_; }
    int32_t s2() const { return s2_; }

private:
    struct Draw {
        double u, log_u;
        int32_t s1, s2;
    };

    const Draw& take() {
        if (next_ == kBatch) refill();
        const Draw& d = batch_[next_++];
        s1_ = d.s1;
        s2_ = d.s2;
        return d;
    }
    // a^1 .. a^kBatch mod m: the k-th state after s is a^k s mod m, so a
    // batch is sixteen independent products, not a chain of sixteen.
    static constexpr std::array<int64_t, kBatch> kPowers1 = powers_mod<kBatch>(40014, kModulus1);
    static constexpr std::array<int64_t, kBatch> kPowers2 = powers_mod<kBatch>(40692, kModulus2);

    void refill() {
        // In 64-bit arithmetic (the products stay below 2^62): exactly the
        // states of Schrage's overflow-free 32-bit method, one step at a time.
        const int64_t s1 = ahead1_, s2 = ahead2_;
        for (int32_t k = 0; k < kBatch; ++k) {
            Draw& d = batch_[k];
            d.s1 = static_cast<int32_t>(kPowers1[k] * s1 % kModulus1);
            d.s2 = static_cast<int32_t>(kPowers2[k] * s2 % kModulus2);
            int32_t z = d.s1 - d.s2;
            if (z <= 0) z += kModulus1 - 1;
            d.u = z * kScale;
        }
        ahead1_ = batch_[kBatch - 1].s1;
        ahead2_ = batch_[kBatch - 1].s2;
        for (Draw& d : batch_) d.log_u = std::log(d.u);
        next_ = 0;
    }

    int32_t s1_ = kModulus1 - 1;
    int32_t s2_ = kModulus2 - 1;
    // The generator itself runs up to a batch ahead of the deviates taken.
    int32_t ahead1_ = kModulus1 - 1;
    int32_t ahead2_ = kModulus2 - 1;
    int32_t next_ = kBatch;
    Draw batch_[kBatch] = {};
};

}  // namespace mtsim
