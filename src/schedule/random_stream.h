// The uniform deviates behind every fresh waiting time: L'Ecuyer's 1988
// combined multiplicative congruential generator, without a shuffle table.
// Seeded once; advanced only by the rate update, one draw per fresh time.
#pragma once

#include <cstdint>

namespace mtsim {

class RandomStream {
public:
    static constexpr int32_t kModulus1 = 2147483563;
    static constexpr int32_t kModulus2 = 2147483399;
    // The 64-bit float nearest to 4.65661305739176e-10, not 1/kModulus1.
    static constexpr double kScale = 4.65661305739176e-10;

    void seed_stream(uint32_t a, uint32_t b);

    // 0 < u < 1: z lies in 1..2147483562, so ln u is always finite.
    double next_uniform() {
        // 40014 s1 mod m1 and 40692 s2 mod m2, in 64-bit arithmetic: exactly the
        // values of Schrage's overflow-free 32-bit method.
        s1_ = static_cast<int32_t>(int64_t{s1_} * 40014 % kModulus1);
        s2_ = static_cast<int32_t>(int64_t{s2_} * 40692 % kModulus2);
        int32_t z = s1_ - s2_;
        if (z <= 0) z += kModulus1 - 1;
        return z * kScale;
    }

    int32_t s1() const { return s1_; }
    int32_t s2() const { return s2_; }

private:
    int32_t s1_ = kModulus1 - 1;
    int32_t s2_ = kModulus2 - 1;
};

}  // namespace mtsim
