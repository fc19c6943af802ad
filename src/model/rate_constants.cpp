/*
 * Turns the 1-based block of model constants into the rates the event rules look up, then refuses
 * any set that holds an unusable rate. The exponential factors come first, the two dissociation
 * classes are multiplied out of them, and a table indexed by the five environment bits is copied
 * from the result. The check runs on the finished rates and throws a Fault for the first bad one.
 */
#include "model/rate_constants.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "fault.h"

namespace mtsim {

namespace {

// The (j, k) environments that a site can have; the other entries stay 0.
struct Environment {
    int32_t j, k;
    const char* terms;  // the model constants besides c1 and the longitudinal one
};
// The same seven pairs that fill_class writes: a pair added there needs a row here, or its rate
// goes unchecked.
constexpr Environment kEnvironments[] = {
    {1, 1, ""},         {2, 1, ", c5"},     {3, 1, ", c5, c7"}, {1, 2, ", c6"},
    {2, 2, ", c5, c6, c8"}, {1, 3, ", c6"}, {2, 3, ", c5, c6, c8"},
};

// Reads the factors in r.temp, so they must be set first. With c6 = -2, t2 is e^-1: one seam half
// contact gives p * e^-1, two give p * e^-2.
void fill_class(RateConstants& r, int32_t i, double p) {
    const double t1 = r.temp[1], t2 = r.temp[2], t3 = r.temp[3], t4 = r.temp[4];
    // Each product strictly left to right: the rounding is part of the result.
    r.k_dissoc[RateConstants::position(i, 1, 1)] = p;
    r.k_dissoc[RateConstants::position(i, 2, 1)] = p * t1;
    r.k_dissoc[RateConstants::position(i, 3, 1)] = p * t1 * t1 * t3;
    r.k_dissoc[RateConstants::position(i, 1, 2)] = p * t2;
    r.k_dissoc[RateConstants::position(i, 2, 2)] = p * t1 * t2 * t4;
    r.k_dissoc[RateConstants::position(i, 1, 3)] = p * t2 * t2;
    r.k_dissoc[RateConstants::position(i, 2, 3)] = p * t1 * t2 * t4 * t2 * t4;
}

bool usable(double rate) { return std::isfinite(rate) && rate >= 0.0; }

[[noreturn]] void refuse(const std::string& name, double value, const std::string& from) {
    char v[40];
    // fabs drops the sign a NaN may carry, so the text does not vary with it.
    std::snprintf(v, sizeof v, "%.17g", std::isnan(value) ? std::fabs(value) : value);
    throw Fault(kUsageStatus, "mtsim: rate " + name + " = " + v + " is " +
                                  (std::isnan(value) ? "not a number" : std::isinf(value) ? "infinite" : "negative") +
                                  "; it comes from the model constants " + from +
                                  "; every rate must be finite and not negative");
}

}  // namespace

void compute_rate_constants(const double* c, RateConstants& r) {
    // Half energies are the square root of the exponential, not exp(c/2).
    r.temp[1] = std::exp(c[5]);
    r.temp[2] = std::sqrt(std::exp(c[6]));
    r.temp[3] = std::exp(c[7]);
    r.temp[4] = std::sqrt(std::exp(c[8]));
    fill_class(r, 1, std::exp(c[4]) * c[1]);  // on GDP
    fill_class(r, 2, std::exp(c[3]) * c[1]);  // on GTP
    r.k_hydro = c[9];
    r.k_assoc = c[2] * c[1];
    // Must follow both fill_class calls, since it copies their entries. Bits 11 (01011) give i =
    // 2, j = 2, k = 3.
    for (uint32_t bits = 0; bits < 32; ++bits) {
        const LateralEnvironment e = LateralEnvironment::of_bits(bits);
        r.dissoc_by_bits[bits] = r.dissoc(e.i, e.j, e.k);
    }
}

void check_rates(const RateConstants& r) {
    if (!usable(r.k_assoc)) refuse("k_assoc", r.k_assoc, "c1 (arg N+2) and c2 (arg N+3)");
    if (!usable(r.k_hydro)) refuse("k_hydro", r.k_hydro, "c9 (arg N+10)");
    for (int32_t i = 1; i <= 2; ++i) {
        for (const Environment& e : kEnvironments) {
            // Finite constants can still fail here: c4 = 800 overflows exp to infinity, and c1 = 0
            // then makes the product NaN.
            double v = r.dissoc(i, e.j, e.k);
            if (usable(v)) continue;
            refuse("k_dissoc(" + std::to_string(i) + "," + std::to_string(e.j) + "," + std::to_string(e.k) + ")", v,
                   std::string("c1, ") + (i == 1 ? "c4" : "c3") + e.terms);
        }
    }
}

}  // namespace mtsim
