#include "schedule/random_stream.h"

namespace mtsim {

void RandomStream::seed_stream(uint32_t a, uint32_t b) {
    // Unsigned 32-bit arithmetic: a seed beyond a modulus is folded back in.
    const uint32_t m1 = kModulus1 - 1;
    const uint32_t m2 = kModulus2 - 1;
    uint32_t s1 = a;
    if (a == 0) {
        s1 = m1;
    } else if (a > m1) {
        s1 = a - m1;
        if (s1 > m1) s1 = a + 172u;
    }
    uint32_t s2 = b;
    if (b == 0) {
        s2 = m2;
    } else if (b > m2) {
        s2 = b - m2;
        if (s2 > m2) s2 = b + 500u;
    }
    s1_ = ahead1_ = static_cast<int32_t>(s1);
    s2_ = ahead2_ = static_cast<int32_t>(s2);
    next_ = kBatch;  // nothing drawn ahead from the old state
}

}  // namespace mtsim
