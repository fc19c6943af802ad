// Microbenchmarks of the per-event path: one rate update in each rescheduling
// case, one heap repair, one whole event of the default parameters.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "run/command_line.h"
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
    sim.model.time = sim.model.heap.root_time();
    sim.output_before_event();
    const mtsim::Event e = sim.model.model1_rules();
    sim.output_after_event(e.x);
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
    mtsim::Model& m = warmed().model;
    const int32_t x = 3, y = m.lattice.stat_height_tub[3] + 2;
    for (auto _ : st) m.model1_updaterate<mtsim::ev_association>(x, y);
}
BENCHMARK(BM_RateUpdate_StaysNever);

// Unchanged rate: the time is kept.
void BM_RateUpdate_KeepsTime(benchmark::State& st) {
    mtsim::Model& m = warmed().model;
    const int32_t x = 5, y = m.lattice.stat_height_tub[5] + 1;
    for (auto _ : st) m.model1_updaterate<mtsim::ev_association>(x, y);
}
BENCHMARK(BM_RateUpdate_KeepsTime);

// Changed rate: the remaining wait is stretched, then stretched back.
void BM_RateUpdate_Stretches(benchmark::State& st) {
    mtsim::Model& m = warmed().model;
    const int32_t x = 7, y = m.lattice.stat_height_tub[7] + 1;
    const double k = m.rates.k_assoc;
    bool flip = false;
    for (auto _ : st) {
        m.rates.k_assoc = (flip = !flip) ? 2 * k : k;
        m.model1_updaterate<mtsim::ev_association>(x, y);
    }
    m.rates.k_assoc = k;
    m.model1_updaterate<mtsim::ev_association>(x, y);
}
BENCHMARK(BM_RateUpdate_Stretches);

// Never-firing to timed and back: a fresh draw, a climb, then a sink.
void BM_RateUpdate_FreshDrawAndSink(benchmark::State& st) {
    mtsim::Model& m = warmed().model;
    const int32_t x = 9, y = m.lattice.stat_height_tub[9] + 1;
    for (auto _ : st) {
        m.lattice.set_empty(x, y, false);  // rate drops to zero: the entry sinks
        m.model1_updaterate<mtsim::ev_association>(x, y);
        m.lattice.set_empty(x, y, true);  // possible again: a fresh time climbs
        m.model1_updaterate<mtsim::ev_association>(x, y);
    }
    st.SetItemsProcessed(2 * st.iterations());
}
BENCHMARK(BM_RateUpdate_FreshDrawAndSink);

// One repair of an entry whose time moves by a small step back and forth.
void BM_HeapRepair(benchmark::State& st) {
    mtsim::Model& m = warmed().model;
    const int32_t x = 11, y = m.lattice.stat_height_tub[11] + 1;
    const int32_t id = mtsim::event_id(x, y, mtsim::ev_association);
    const double base = m.heap.time_of_event(id), rate = m.heap.rate_of_event(id);
    bool flip = false;
    for (auto _ : st) m.heap.schedule(id, (flip = !flip) ? base * 1.5 : base, rate);
}
BENCHMARK(BM_HeapRepair);

}  // namespace
