// The rate rules: which events the lattice allows, and which dissociation
// rate each lateral environment selects.
#include "model/rate_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

TEST(RateRules, OnlyPossibleEventsGetARate) {
    auto m = make_model(kDefaultConstants, 1);  // five filled GTP layers
    Lattice& l = m->lattice;
    const RateConstants& k = m->rates;
    l.set_gtp(4, 4, false);  // a covered GDP subunit
    const struct {
        const char* what;
        int32_t ev, x, y;
        double rate;
    } cases[] = {
        {"association at the lowest empty site", ev_association, 3, 6, k.k_assoc},
        {"association above an empty site", ev_association, 3, 7, 0.0},
        {"association at a filled site", ev_association, 3, 5, 0.0},
        {"dissociation of a top subunit", ev_dissociation, 3, 5, k.dissoc(2, 3, 1)},
        {"dissociation of a covered subunit", ev_dissociation, 3, 4, 0.0},
        {"dissociation of the seed", ev_dissociation, 3, 3, 0.0},
        {"dissociation of an empty site", ev_dissociation, 3, 6, 0.0},
        {"hydrolysis of a covered GTP subunit", ev_hydrolysis, 3, 4, k.k_hydro},
        {"hydrolysis of a covered GDP subunit", ev_hydrolysis, 4, 4, 0.0},
        {"hydrolysis of a top subunit", ev_hydrolysis, 3, 5, 0.0},
        {"hydrolysis in the seed", ev_hydrolysis, 3, 2, 0.0},
    };
    for (const auto& c : cases) {
        const double r = c.ev == ev_association    ? rate_of<ev_association>(l, k, c.x, c.y)
                         : c.ev == ev_dissociation ? rate_of<ev_dissociation>(l, k, c.x, c.y)
                                                   : rate_of<ev_hydrolysis>(l, k, c.x, c.y);
        EXPECT_EQ(r, c.rate) << c.what;
    }
    // The subunit on the covered GDP one dissociates as on GDP.
    EXPECT_EQ(dissociation_rate(l, k, 4, 5), k.dissoc(1, 3, 1));
}

// Every lateral environment a top subunit at layer y can have: inside the
// sheet its two full neighbours; on protofilament 1 its right neighbour and
// the seam contacts (13, y-1) and (13, y-2); on protofilament 13 its left
// neighbour and (1, y+2) and (1, y+1). A filled upper seam contact comes with
// a filled lower one (contiguity), so a seam has three states: none, the
// lower, both.
struct Environment {
    int32_t x;
    bool gtp_below, left, right;
    int seam;      // seam contacts filled: 0, 1 (the lower) or 2
    int i, j, k;   // the class it must select
};

constexpr Environment kEnvironments[] = {
    // inside the sheet (checked at protofilaments 2, 7 and 12)
    {7, false, false, false, 0, 1, 1, 1}, {7, false, true, false, 0, 1, 2, 1},
    {7, false, false, true, 0, 1, 2, 1},  {7, false, true, true, 0, 1, 3, 1},
    {7, true, false, false, 0, 2, 1, 1},  {7, true, true, false, 0, 2, 2, 1},
    {7, true, false, true, 0, 2, 2, 1},   {7, true, true, true, 0, 2, 3, 1},
    // protofilament 1: no left neighbour
    {1, false, false, false, 0, 1, 1, 1}, {1, false, false, false, 1, 1, 1, 2},
    {1, false, false, false, 2, 1, 1, 3}, {1, false, false, true, 0, 1, 2, 1},
    {1, false, false, true, 1, 1, 2, 2},  {1, false, false, true, 2, 1, 2, 3},
    {1, true, false, false, 0, 2, 1, 1},  {1, true, false, false, 1, 2, 1, 2},
    {1, true, false, false, 2, 2, 1, 3},  {1, true, false, true, 0, 2, 2, 1},
    {1, true, false, true, 1, 2, 2, 2},   {1, true, false, true, 2, 2, 2, 3},
    // protofilament 13: no right neighbour
    {13, false, false, false, 0, 1, 1, 1}, {13, false, false, false, 1, 1, 1, 2},
    {13, false, false, false, 2, 1, 1, 3}, {13, false, true, false, 0, 1, 2, 1},
    {13, false, true, false, 1, 1, 2, 2},  {13, false, true, false, 2, 1, 2, 3},
    {13, true, false, false, 0, 2, 1, 1},  {13, true, false, false, 1, 2, 1, 2},
    {13, true, false, false, 2, 2, 1, 3},  {13, true, true, false, 0, 2, 2, 1},
    {13, true, true, false, 1, 2, 2, 2},   {13, true, true, false, 2, 2, 2, 3},
};
static_assert(std::size(kEnvironments) == 32);

TEST(RateRules, EachLateralEnvironmentSelectsItsDissociationRate) {
    RateConstants k;
    double c[10] = {0, 5, 10, 8, 11.5, -6.5, -7.5, -0.7, 0.4, 0.4};  // every class a different rate
    compute_rate_constants(c, k);
    std::set<double> distinct;
    for (const Environment& e : kEnvironments) distinct.insert(k.dissoc(e.i, e.j, e.k));
    ASSERT_EQ(distinct.size(), 14u);

    constexpr int32_t y = 10;
    Lattice l;
    for (const Environment& e : kEnvironments) {
        for (int32_t x : e.x == 7 ? std::vector<int32_t>{2, 7, 12} : std::vector<int32_t>{e.x}) {
            for (int32_t row = y - 3; row <= y + 3; ++row) {
                for (int32_t p = 1; p <= kProtofilaments; ++p) l.set_empty(p, row, true);
            }
            auto fill = [&](int32_t px, int32_t py, bool gtp) {
                l.set_empty(px, py, false);
                l.set_gtp(px, py, gtp);
            };
            // The subunit on a filled column, GDP unless the one below holds GTP.
            for (int32_t row = y - 3; row < y; ++row) fill(x, row, row == y - 1 && e.gtp_below);
            fill(x, y, true);
            if (e.left) fill(x - 1, y, false);
            if (e.right) fill(x + 1, y, false);
            // Sites that are no contact of (x, y): the second neighbours and,
            // at the seam, the other protofilament's site in the same layer.
            if (x > 2) fill(x - 2, y, true);
            if (x < kProtofilaments - 1) fill(x + 2, y, true);
            if (x == 1) {
                fill(kProtofilaments, y, true);
                if (e.seam >= 1) fill(kProtofilaments, y - 2, false);
                if (e.seam == 2) fill(kProtofilaments, y - 1, false);
            }
            if (x == kProtofilaments) {
                fill(1, y, true);
                if (e.seam >= 1) fill(1, y + 1, false);
                if (e.seam == 2) fill(1, y + 2, false);
            }
            const double want = k.dissoc(e.i, e.j, e.k);
            EXPECT_EQ(k.dissoc_by_bits[l.environment_bits(x, y)], want)
                << "protofilament " << x << ": GTP below " << e.gtp_below << ", left " << e.left << ", right "
                << e.right << ", seam " << e.seam;
            EXPECT_EQ(dissociation_rate(l, k, x, y), want) << "protofilament " << x;
        }
    }
}

}  // namespace
}  // namespace mtsim::testing
