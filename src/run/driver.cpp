// The life of a run: seed, heap, initial lattice, header, then one event per
// iteration (take the root, trace, execute, thin the output) until a stop.
#include "run/driver.h"

#include <sys/time.h>
#include <xmmintrin.h>

#include "run/output_schedule.h"
#include "run/progress.h"
#include "simulation.h"

namespace mtsim {

void set_floating_point_mode() {
    // Flush denormal results to zero and read denormal operands as zero.
    _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | 0x0040 /* DAZ */);
}

uint32_t clock_count() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>((tv.tv_sec % 214748) * 10000 + tv.tv_usec / 100);
}

Simulation::Simulation(const CommandLine& c, const RunParameters& p, int table_fd)
    : cmd(c), params(p), streams(table_fd) {}

void Simulation::start(uint32_t clock) {
    model.start(clock, cmd.cmdlninput, params.start_mode);
    output_start();
}

// Kept out of main(), so that the event loop's code does not change with the
// start-up code around it (inlined there it cost 2 to 4 instructions more per
// event, callgrind over 10^6 events of W1).
[[gnu::noinline]] Stop Simulation::run(Progress* progress) {
    Stop stop = Stop::kEventLimit;
    int64_t unused_countdown = INT64_MAX;
    int64_t& countdown = progress != nullptr ? progress->countdown : unused_countdown;
    for (int32_t i_event = 1; i_event <= params.event_limit; ++i_event) {
        if (--countdown == 0) progress->check(i_event - 1, model.time, model.lattice.n_tub);
        // With no timed entry the root is never-firing: nothing can happen any more.
        if (model.heap.root_never()) {
            stop = Stop::kNoPossibleEvent;
            break;
        }
        // The trace record needs only the time; the rules read the event itself.
        model.time = model.heap.root_time();
        output_before_event();
        const Event event = model.model1_rules();
        stop = output_after_event(event.x);
        if (stop != Stop::kNone) break;
        stop = Stop::kEventLimit;
    }
    if (progress != nullptr) progress->finish();
    streams.write_stop_message(stop_message(stop));
    return stop;
}

}  // namespace mtsim
