/*
 * Checks the rate table built from nine input constants: exact bits against reference values,
 * identities between classes, and the refusal of negative or non-finite rates. Every test passes
 * its constants through compute(), which fills a RateConstants; the refusal test then hands that
 * to check_rates, as computing and checking are separate steps. Most comparisons are for exact
 * equality, so a reordered product or a different rounding fails here.
 */
#include "model/rate_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fault.h"

namespace mtsim {
namespace {

// The constants are numbered from 1, so c[0] stays 0, and so does everything past the end of a
// short list.
RateConstants compute(std::initializer_list<double> c9) {
    double c[101] = {};
    int k = 1;
    for (double v : c9) c[k++] = v;
    RateConstants out;
    compute_rate_constants(c, out);
    return out;
}

struct Entry {
    int i, j, k;
    double value;
};

TEST(RateConstants, MatchReferenceValuesBitForBit) {
    // (1,2,1) and (1,1,3) both amount to 5 * exp(11.5 - 7), about 450.08, yet their references
    // differ in the last bit: equal energies do not make the two products interchangeable.
    const Entry default_set[] = {
        {1, 1, 1, 0x1.e202b6b933958p+18}, {1, 2, 1, 0x1.c215ed95a5655p+8}, {1, 3, 1, 0x1.a446730ba312ep-2},
        {1, 1, 2, 0x1.d1c651c98cf89p+13}, {1, 2, 2, 0x1.b2ecd2dd96d44p+3}, {1, 1, 3, 0x1.c215ed95a5654p+8},
        {1, 2, 3, 0x1.a446730ba312ep-2},  {2, 1, 1, 0x1.d1c651c98cf8ap+13}, {2, 2, 1, 0x1.b2ecd2dd96d44p+3},
        {2, 3, 1, 0x1.961e66d58ca0cp-7},  {2, 1, 2, 0x1.c215ed95a5655p+8}, {2, 2, 2, 0x1.a446730ba312ep-2},
        {2, 1, 3, 0x1.b2ecd2dd96d44p+3},  {2, 2, 3, 0x1.961e66d58ca0cp-7},
    };
    RateConstants d = compute({5, 10, 8, 11.5, -7, -7, 0, 0, 0.4});
    EXPECT_EQ(d.k_assoc, 50.0);
    EXPECT_EQ(d.k_hydro, 0x1.999999999999ap-2);
    EXPECT_EQ(d.temp[1], 0x1.de16b9c24a98fp-11);
    EXPECT_EQ(d.temp[2], 0x1.eec1018e4ff66p-6);
    for (const Entry& e : default_set) EXPECT_EQ(d.dissoc(e.i, e.j, e.k), e.value) << e.i << e.j << e.k;

    // Couplings that are not zero exercise the rounding order of every product.
    const Entry coupled_set[] = {
        {1, 2, 1, 0x1.73086bfcc4073p+9}, {1, 3, 1, 0x1.1ba7f53698ea9p-1}, {1, 2, 2, 0x1.550c95d44c3ccp+4},
        {1, 1, 3, 0x1.10fda1cd88478p+8}, {1, 2, 3, 0x1.397d0b7950b60p-1}, {2, 3, 1, 0x1.1219fb44487b8p-6},
        {2, 1, 2, 0x1.5e86ed848c185p+8}, {2, 2, 2, 0x1.498fb4d7a2217p-1}, {2, 1, 3, 0x1.07cb9f8d2c422p+3},
        {2, 2, 3, 0x1.2eedd2a8c1443p-6},
    };
    // c[8] counts by half for each seam contact beside a neighbour: (1,2,2) is 5 * exp(11.5 - 6.5
    // - 7.5/2 + 0.4/2), about 21.3.
    RateConstants c = compute({5, 10, 8, 11.5, -6.5, -7.5, -0.7, 0.4, 0.4});
    EXPECT_EQ(c.temp[2], 0x1.81509354f0d2ap-6);
    EXPECT_EQ(c.temp[4], 0x1.38add9e58ac8dp+0);
    for (const Entry& e : coupled_set) EXPECT_EQ(c.dissoc(e.i, e.j, e.k), e.value) << e.i << e.j << e.k;
}

TEST(RateConstants, ZeroEnergiesGiveTheBaseAndEqualBondsGiveEqualClasses) {
    // With c[5] to c[8] at 0 every bond factor is 1, which leaves c[1] * exp(c[4]) for i = 1 and
    // c[1] * exp(c[3]) for i = 2.
    RateConstants z = compute({2, 3, 1.5, -2, 0, 0, 0, 0, 1});
    const int set[][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}};
    for (const auto& jk : set) {
        EXPECT_EQ(z.dissoc(1, jk[0], jk[1]), std::exp(-2.0) * 2);
        EXPECT_EQ(z.dissoc(2, jk[0], jk[1]), std::exp(1.5) * 2);
    }
    // c[3] equals c[4] here, so the first index must make no difference, whatever the couplings.
    RateConstants same = compute({5, 10, 9.25, 9.25, -6.5, -7.5, -0.7, 0.4, 0.4});
    for (const auto& jk : set) EXPECT_EQ(same.dissoc(1, jk[0], jk[1]), same.dissoc(2, jk[0], jk[1]));
    // The entries no site can have stay 0.
    EXPECT_EQ(same.dissoc(3, 1, 1), 0.0);
    EXPECT_EQ(same.dissoc(1, 3, 2), 0.0);
    EXPECT_EQ(same.dissoc(1, 1, 4), 0.0);
}

TEST(RateConstants, HalfEnergiesAreSquareRootsOfExponentials) {
    // For -19.5 the two forms differ in the last bit.
    ASSERT_NE(std::sqrt(std::exp(-19.5)), std::exp(-19.5 / 2));
    // -19.5 stands at both c[6] and c[8], the energies halved into temp[2] and temp[4].
    RateConstants d = compute({5, 10, 8, 11.5, -7, -19.5, 0, -19.5, 0.4});
    EXPECT_EQ(d.temp[2], std::sqrt(std::exp(-19.5)));
    EXPECT_EQ(d.temp[4], std::sqrt(std::exp(-19.5)));
}

TEST(RateConstants, NegativeOrNonFiniteRatesAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::initializer_list<double> c;
        const char* names;  // what the diagnostic must name
    } refused[] = {
        {{-4, 10, 0, 5, -3, -1, 0, 0, 0.3}, "k_assoc"},
        {{4, 10, 0, 5, -3, -1, 0, 0, -0.3}, "k_hydro"},
        {{4, 10, 800, 5, -3, -1, 0, 0, 0.3}, "k_dissoc(2,1,1)"},  // exp overflows
        {{4, 10, 0, 5, 710, -1, 0, 0, 0.3}, "k_dissoc(1,2,1)"},
        {{4, 10, 0, 5, -3, -1, 0, 0, inf}, "k_hydro"},
        {{4, 10, 0, 5, -3, -1, -800, 800, 0.3}, "k_dissoc(1,2,2)"},
    };
    for (const auto& r : refused) {
        // Outside the try on purpose: compute must return even infinite or negative rates, and
        // only check_rates may throw.
        RateConstants c = compute(r.c);
        try {
            check_rates(c);
            ADD_FAILURE() << "not refused: " << r.names;
        } catch (const Fault& f) {
            EXPECT_EQ(f.status(), 2);
            EXPECT_NE(std::string(f.what()).find(r.names), std::string::npos) << f.what();
        }
    }
    RateConstants fine = compute({5, 10, 8, 11.5, -7, -7, 0, 0, 0.4});
    EXPECT_NO_THROW(check_rates(fine));
    // Zero is the boundary: k_assoc, k_hydro and the dissociation rates are all 0 and still
    // accepted.
    RateConstants zero = compute({});
    EXPECT_NO_THROW(check_rates(zero));
}

}  // namespace
}  // namespace mtsim
