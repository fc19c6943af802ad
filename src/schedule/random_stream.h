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

#include <cmath>
#include <cstdint>

namespace mtsim {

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
    void refill() {
        for (Draw& d : batch_) {
            // 40014 s1 mod m1 and 40692 s2 mod m2, in 64-bit arithmetic: exactly
            // the values of Schrage's overflow-free 32-bit method.
            ahead1_ = static_cast<int32_t>(int64_t{ahead1_} * 40014 % kModulus1);
            ahead2_ = static_cast<int32_t>(int64_t{ahead2_} * 40692 % kModulus2);
            int32_t z = ahead1_ - ahead2_;
            if (z <= 0) z += kModulus1 - 1;
            d.u = z * kScale;
            d.s1 = ahead1_;
            d.s2 = ahead2_;
        }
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
