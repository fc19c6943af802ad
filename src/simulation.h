// One simulation: the object owns every array of a run (heap, lattice, rate
// tables), the shared run state, the random stream, the output streams and
// the output schedule. A fresh object is a fresh run; nothing is global.
#pragma once

#include <cstdint>

#include "model/lattice.h"
#include "model/rate_constants.h"
#include "output/output_streams.h"
#include "run/command_line.h"
#include "run/output_schedule.h"
#include "run/progress.h"
#include "run/run_state.h"
#include "schedule/event_heap.h"
#include "schedule/random_stream.h"

namespace mtsim {

inline constexpr int32_t ev_association = 1;
inline constexpr int32_t ev_dissociation = 2;
inline constexpr int32_t ev_hydrolysis = 3;

class Simulation {
public:
    Simulation(const CommandLine& cmd, const RunParameters& params, int table_fd = 1);

    // Start-up after the command line: seed, heap, initial lattice, header.
    // Throws Fault when the rate constants are refused (before the header).
    void start(uint32_t clock_count);
    // The main loop; returns the stop that ended it, its message written and
    // every stream closed. A status line is kept on `progress` when given.
    Stop run(Progress* progress = nullptr);

    // The model routines.
    void model1_initiate();
    void model1_updaterate(int32_t x, int32_t y, int32_t ev);
    void model1_rules();
    void model1_reset();

    // The output schedule.
    void output_start();
    void output_before_event();
    Stop output_after_event();

    CommandLine cmd;
    RunParameters params;
    RunState state;
    EventHeap heap;
    Lattice lattice;
    RateConstants rates;
    RandomStream random;
    OutputStreams streams;
    OutputScheduleState out;
    int32_t seed[2] = {0, 0};

private:
    double association_rate(int32_t x, int32_t y) const;
    double dissociation_rate(int32_t x, int32_t y) const;
    double hydrolysis_rate(int32_t x, int32_t y) const;
    template <int32_t Ev>
    void updaterate(int32_t x, int32_t y);
    void rerate_neighbourhood(int32_t x, int32_t y);
    void write_snapshot();
};

}  // namespace mtsim
