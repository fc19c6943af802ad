// One simulation: the object owns a run, the model (lattice, rate constants,
// event heap, random stream, clock), the run's parameters, the output streams
// and the state of the output schedule. A fresh object is a fresh run;
// nothing is global. run/ defines its methods: the driver and the output
// schedule.
#pragma once

#include <cstdint>

#include "model/model.h"
#include "output/output_streams.h"
#include "output_schedule_state.h"
#include "run_parameters.h"

namespace mtsim {

class Progress;

class Simulation {
public:
    Simulation(const CommandLine& cmd, const RunParameters& params, int table_fd = 1);

    // Start-up after the command line: seed, heap, initial lattice, header.
    // Throws Fault when the rate constants are refused (before the header).
    void start(uint32_t clock_count);
    // The main loop; returns the stop that ended it, its message written and
    // every stream closed. A status line is kept on `progress` when given.
    Stop run(Progress* progress = nullptr);

    // The output schedule. `x` is the protofilament of the event just executed.
    void output_start();
    void output_before_event();
    Stop output_after_event(int32_t x);

    CommandLine cmd;
    RunParameters params;
    Model model;
    OutputStreams streams;
    OutputScheduleState out;

private:
    void write_snapshot();
};

}  // namespace mtsim
