// mtsim: stochastic simulation of the growing end of one microtubule.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "fault.h"
#include "output/output_streams.h"
#include "output/shared_files.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/progress.h"
#include "run/reproducible_seed.h"
#include "run/run_identity.h"
#include "simulation.h"

namespace {

// Only the text printed for --help and -h; nothing ties its figures to the code. The seed range is
// enforced by reproducible_seed(), and exit statuses 2 and 38 are constants in fault.h, so a
// change there has to be repeated here by hand.
const char kHelp[] =
    "mtsim - stochastic simulation of the growing end of one microtubule\n"
    "\n"
    "usage: mtsim N RUN_CONTROL_1 .. RUN_CONTROL_N [MODEL_CONSTANT_1 ..]\n"
    "\n"
    "A 13-protofilament GTP/GDP tubulin lattice evolves by association,\n"
    "dissociation and hydrolysis (next-reaction method). Every input is a number,\n"
    "read from the first 32 characters of its argument only; the number ends at a\n"
    "blank, comma or slash and the rest is ignored: \"5,7\" reads as 5, and\n"
    "0.400000000000000000000000000000e-3 as 0.4 (the exponent is character 33).\n"
    "A leading comma or slash gives 0.\n"
    "\n"
    "Run control (N values, usually 8; missing trailing ones are 0):\n"
    "  1 detail_output   exactly 1 writes the per-event trace (fort.55) and\n"
    "                    snapshots (fort.50); any other value writes neither\n"
    "  2 start_mode      1 starts from a five-layer GTP tube; any other value leaves\n"
    "                    the lattice empty, so the run stops at once: \"has no\n"
    "                    possible event\"\n"
    "  3 event_limit     events to execute at most\n"
    "  4 time_limit      stop on the first row after this simulated time (s)\n"
    "  5 out_event_step  a table row at least every this many events\n"
    "  6 out_time_step   a table row at least every this much simulated time (s)\n"
    "  7 out_band        a table row when n_tub leaves +/- this band\n"
    "  8 stop_if_short   exactly 1 stops when fewer than 18 tubulins are above the\n"
    "                    seed; any other value (0, 2, 0.5) runs on, the tube\n"
    "                    regrowing from its seed\n"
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
    "  FORT55, FORT50   paths of the trace and snapshot files; FORT55=/dev/null\n"
    "                   keeps the snapshots without the trace (0.9 GB per hour)\n"
    "  MTSIM_TABLE=PATH also write the table as CSV at full precision, with the\n"
    "                   number of events of each row, the seed and the command line\n"
    "                   (for analysis: standard output shows 5 decimals and no time\n"
    "                   from 10^4 s on)\n"
    "  MTSIM_PROGRESS=0 (or no, off, false) no status line on a terminal (it shows\n"
    "                   the seed, events, simulated time, n_tub, speed and time\n"
    "                   left, and at the end leaves the seed that repeats the run)\n"
    "\n"
    "Output: a table on standard output (time, n_tub, n_GTP, tip spread, GDP tops,\n"
    "corners, true corners), ended by one stop message. Two runs never share an\n"
    "output file: one that another run is writing is refused. Exit status 0 after\n"
    "a stop, 2 for a bad command line, seed, rate or output file, 38 when a write\n"
    "fails.\n";

// --help, -h and --version are answered alone; true when argv[1] was one.
bool answered_option(int argc, char** argv) {
    // With no argument there is no argv[1] to compare, so the empty command line goes on to
    // read_command_line().
    if (argc < 2) return false;
    // Only argv[1] is looked at and it must match in full; an option placed after N is left to the
    // number reader.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        mtsim::write_standard_output(kHelp);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        mtsim::write_standard_output(std::string("mtsim ") + MTSIM_VERSION + "\n");
        return true;
    }
    return false;
}

// The output files of the run: refused when two streams would share one;
// the table file turned on when MTSIM_TABLE names one.
void set_up_output_files(mtsim::Simulation& sim, uint32_t clock, int argc, char** argv) {
    // Has to run before Simulation::start(), which already writes the header. getenv() gives null
    // for an unset variable, and that means no table file.
    const char* table_path = std::getenv("MTSIM_TABLE");
    // An empty value is refused instead of being taken as unset, because the run would otherwise
    // finish without the table its caller meant to ask for.
    if (table_path != nullptr && *table_path == '\0') {
        throw mtsim::Fault(mtsim::kUsageStatus,
                           "mtsim: MTSIM_TABLE is set but empty: expected the path of the table file, or unset it");
    }
    // Checked before the table path is handed to the streams, and also when table_path is null,
    // since the detail output has files of its own.
    mtsim::refuse_shared_files(sim.params.detail_output, table_path);
    if (table_path != nullptr) {
        // `clock` is the value that seeds the run, so the identity line names the seed that
        // repeats it, whether it came from MTSIM_SEED or from the clock.
        sim.streams.set_table_file(table_path, mtsim::run_identity(MTSIM_VERSION, clock, argc, argv));
    }
}

}  // namespace

// Sets up one run in a fixed order: inputs are read and checked first, then the output files, then
// the start, then the event loop. A Fault thrown at any of these steps ends in the handler below,
// which turns it into a message and an exit status.
int main(int argc, char** argv) {
    // Comes first so that every later floating-point step, including the start of the model, runs
    // in the same mode.
    mtsim::set_floating_point_mode();
    // Declared outside the try block so that the handler can still reach it, and optional because
    // the seed and the limits it needs are not known yet.
    std::optional<mtsim::Progress> progress;
    try {
        // Answered before the numbers are read, as an option is not a number.
        if (answered_option(argc, argv)) return 0;
        const mtsim::CommandLine cmd = mtsim::read_command_line(argc, argv);
        const mtsim::RunParameters params = mtsim::derive_run_parameters(cmd);
        const std::optional<uint32_t> seed = mtsim::reproducible_seed(std::getenv("MTSIM_SEED"));
        // MTSIM_SEED=12345 gives 12345 and leaves the clock unread. Otherwise clock count and
        // process id are mixed: count 0 with id 1 gives 506952113. Both ways stay within
        // 0..2147483647, so the seed shown later is accepted by reproducible_seed().
        const uint32_t clock =
            seed ? *seed : mtsim::clock_seed(mtsim::clock_count(), static_cast<uint32_t>(::getpid()));

        // Owned by the try block: it is destroyed on return and also before the handler runs, so
        // the handler must not rely on it.
        auto sim = std::make_unique<mtsim::Simulation>(cmd, params);
        set_up_output_files(*sim, clock, argc, argv);
        sim->start(clock);
        // Descriptor 2 is standard error. Built after start(), so the elapsed time behind the
        // displayed speed leaves out the start-up, and a Fault before this point prints no seed
        // line.
        progress.emplace(2, std::getenv("MTSIM_PROGRESS"), clock, params.event_limit, params.time_limit);
        // With a null pointer run() counts down from INT64_MAX, which a 32-bit event limit cannot
        // exhaust, so the display code is never entered.
        sim->run(progress->enabled() ? &*progress : nullptr);
        // The stop reason returned by run() does not affect the status: every stop counts as
        // success.
        return 0;
    } catch (const mtsim::Fault& f) {
        // Clears the status line so that the diagnostic starts on an empty line; does nothing if
        // run() has already finished it.
        if (progress) progress->finish();
        std::fprintf(stderr, "%s\n", f.what());
        if (f.show_usage()) std::fprintf(stderr, "%s\n", mtsim::kUsageLine);
        return f.status();
    }
}
