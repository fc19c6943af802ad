// mtsim: stochastic simulation of the growing end of one microtubule.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "output/output_streams.h"
#include "output/shared_files.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "fault.h"
#include "run/reproducible_seed.h"
#include "run/run_identity.h"
#include "simulation.h"

namespace {

const char kHelp[] =
    "mtsim - stochastic simulation of the growing end of one microtubule\n"
    "\n"
    "usage: mtsim N RUN_CONTROL_1 .. RUN_CONTROL_N [MODEL_CONSTANT_1 ..]\n"
    "\n"
    "A 13-protofilament GTP/GDP tubulin lattice evolves by association,\n"
    "dissociation and hydrolysis (next-reaction method). Every input is a number.\n"
    "\n"
    "Run control (N values, usually 8; missing trailing ones are 0):\n"
    "  1 detail_output   1 writes the per-event trace (fort.55) and snapshots (fort.50)\n"
    "  2 start_mode      1 starts from a five-layer GTP tube\n"
    "  3 event_limit     events to execute at most\n"
    "  4 time_limit      stop on the first row after this simulated time (s)\n"
    "  5 out_event_step  a table row at least every this many events\n"
    "  6 out_time_step   a table row at least every this much simulated time (s)\n"
    "  7 out_band        a table row when n_tub leaves +/- this band\n"
    "  8 stop_if_short   1 stops when fewer than 18 tubulins are above the seed\n"
    "Model constants (missing ones are 0):\n"
    "  1 association rate constant (per uM per s)   2 free tubulin (uM)\n"
    "  3 longitudinal bond on GTP (kT)               4 longitudinal bond on GDP (kT)\n"
    "  5 lateral bond (kT)                           6 seam bond (kT)\n"
    "  7 lateral-lateral coupling (kT)               8 lateral-seam coupling (kT)\n"
    "  9 hydrolysis rate (per s)\n"
    "\n"
    "Default parameters, one simulated hour of dynamic instability:\n"
    "  mtsim 8 0 1 5000000 3600 1000000 1 50 0   5 10 8 11.5 -7 -7 0 0 0.4\n"
    "\n"
    "Environment:\n"
    "  MTSIM_SEED=C     seed the random stream with C (0..2147483647) instead of the\n"
    "                   clock; the same C and command line repeat a run exactly\n"
    "  FORT55, FORT50   paths of the trace and snapshot files\n"
    "  MTSIM_PROGRESS=0 no status line on a terminal (it shows the seed, events,\n"
    "                   simulated time, n_tub, speed and time left)\n"
    "\n"
    "Output: a table on standard output (time, n_tub, n_GTP, tip spread, GDP tops,\n"
    "corners, true corners), ended by one stop message. Exit status 0 after a stop,\n"
    "2 for a bad command line, seed, rate or output file, 38 when a write fails.\n";

}  // namespace

int main(int argc, char** argv) {
    mtsim::set_floating_point_mode();
    std::optional<mtsim::Progress> progress;
    try {
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            mtsim::write_standard_output(kHelp);
            return 0;
        }
        if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
            mtsim::write_standard_output(std::string("mtsim ") + MTSIM_VERSION + "\n");
            return 0;
        }
        const mtsim::CommandLine cmd = mtsim::read_command_line(argc, argv);
        const mtsim::RunParameters params = mtsim::derive_run_parameters(cmd);
        const std::optional<uint32_t> seed = mtsim::reproducible_seed(std::getenv("MTSIM_SEED"));
        const uint32_t clock = seed ? *seed : mtsim::clock_count();
        const char* table_path = std::getenv("MTSIM_TABLE");
        if (table_path != nullptr && *table_path == '\0') {
            throw mtsim::Fault(mtsim::kUsageStatus,
                               "mtsim: MTSIM_TABLE is set but empty: expected the path of the table file, or unset it");
        }
        mtsim::refuse_shared_files(params.detail_output, table_path);

        auto sim = std::make_unique<mtsim::Simulation>(cmd, params);
        if (table_path != nullptr) sim->streams.set_table_file(table_path, mtsim::run_identity(MTSIM_VERSION, clock, argc, argv));
        sim->start(clock);
        progress.emplace(2, std::getenv("MTSIM_PROGRESS"), clock, params.event_limit, params.time_limit);
        sim->run(progress->enabled() ? &*progress : nullptr);
        return 0;
    } catch (const mtsim::Fault& f) {
        if (progress) progress->finish();
        std::fprintf(stderr, "%s\n", f.what());
        if (f.show_usage()) std::fprintf(stderr, "%s\n", mtsim::kUsageLine);
        return f.status();
    }
}
