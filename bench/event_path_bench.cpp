// Microbenchmarks of the per-event path: one rate update in each rescheduling
// case, one heap repair, one whole event of the default parameters.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "run/driver.h"
#include "simulation.h"

namespace {

using mtsim::Simulation;

std::unique_ptr<Simulation> default_simulation() {
    mtsim::set_floating_point_mode();
    static const std::vector<std::string> args = {"8", "0", "1", "2000000000", "1e9", "1000000", "1e9", "50", "0",
                                                  "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};
    std::vector<const char*> argv{"mtsim"};
    for (const auto& a : args) argv.push_back(a.c_str());
    mtsim::CommandLine cmd = mtsim::read_command_line(static_cast<int>(argv.size()), argv.data());
    static const int null_fd = ::open("/dev/null", O_WRONLY);
    auto sim = std::make_unique<Simulation>(cmd, mtsim::derive_run_parameters(cmd), null_fd);
    sim->start(1);
    return sim;
}

void one_event(Simulation& sim) {
    sim.state.time = sim.heap.tree_time(1);
    sim.output_before_event();
    sim.model1_rules();
    sim.output_after_event();
}

// A simulation that has run long enough for a realistic heap and tip.
Simulation& warmed() {
    static std::unique_ptr<Simulation> sim = [] {
        auto s = default_simulation();
        for (int i = 0; i < 200000; ++i) one_event(*s);
        return s;
    }();
    return *sim;
}

void BM_WholeEvent(benchmark::State& st) {
    Simulation& sim = warmed();
    for (auto _ : st) one_event(sim);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_WholeEvent);

// Zero rate on an entry that is already never-firing (most calls of an event).
void BM_RateUpdate_StaysNever(benchmark::State& st) {
    Simulation& sim = warmed();
    const int32_t x = 3, y = sim.lattice.stat_height_tub[3] + 2;
    for (auto _ : st) sim.model1_updaterate(x, y, mtsim::ev_association);
}
BENCHMARK(BM_RateUpdate_StaysNever);

// Unchanged rate: the time is kept.
void BM_RateUpdate_KeepsTime(benchmark::State& st) {
    Simulation& sim = warmed();
    const int32_t x = 5, y = sim.lattice.stat_height_tub[5] + 1;
    for (auto _ : st) sim.model1_updaterate(x, y, mtsim::ev_association);
}
BENCHMARK(BM_RateUpdate_KeepsTime);

// Changed rate: the remaining wait is stretched, then stretched back.
void BM_RateUpdate_Stretches(benchmark::State& st) {
    Simulation& sim = warmed();
    const int32_t x = 7, y = sim.lattice.stat_height_tub[7] + 1;
    const double k = sim.state.k_assoc;
    bool flip = false;
    for (auto _ : st) {
        sim.state.k_assoc = (flip = !flip) ? 2 * k : k;
        sim.model1_updaterate(x, y, mtsim::ev_association);
    }
    sim.state.k_assoc = k;
    sim.model1_updaterate(x, y, mtsim::ev_association);
}
BENCHMARK(BM_RateUpdate_Stretches);

// Never-firing to timed and back: a fresh draw, a climb, then a sink.
void BM_RateUpdate_FreshDrawAndSink(benchmark::State& st) {
    Simulation& sim = warmed();
    const int32_t x = 9, y = sim.lattice.stat_height_tub[9] + 1;
    for (auto _ : st) {
        sim.lattice.set_empty(x, y, false);  // rate drops to zero: the entry sinks
        sim.model1_updaterate(x, y, mtsim::ev_association);
        sim.lattice.set_empty(x, y, true);  // possible again: a fresh time climbs
        sim.model1_updaterate(x, y, mtsim::ev_association);
    }
    st.SetItemsProcessed(2 * st.iterations());
}
BENCHMARK(BM_RateUpdate_FreshDrawAndSink);

// One repair of an entry whose time moves by a small step back and forth.
void BM_HeapRepair(benchmark::State& st) {
    Simulation& sim = warmed();
    const int32_t x = 11, y = sim.lattice.stat_height_tub[11] + 1;
    const int32_t n0 = sim.heap.mtev_treeindx(x, y, mtsim::ev_association);
    const double base = sim.heap.tree_time(n0), rate = sim.heap.tree_rate(n0);
    bool flip = false;
    for (auto _ : st) {
        const int32_t n = sim.heap.mtev_treeindx(x, y, mtsim::ev_association);
        sim.heap.set_entry_and_repair(n, (flip = !flip) ? base * 1.5 : base, rate, false);
    }
}
BENCHMARK(BM_HeapRepair);

}  // namespace
