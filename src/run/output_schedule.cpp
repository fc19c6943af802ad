// Which events earn output, and when the run stops. Before an event: the
// trace record and, when due, a snapshot (detail output only). After it: the
// thinning rule; on an output row the row itself, the seed regeneration with
// its hold-off, and the short-tube, time-limit and height-limit stops.
#include "run/output_schedule.h"

#include <algorithm>

#include "model/tube_geometry.h"
#include "simulation.h"

namespace mtsim {

// kNone maps to the empty string, but run() does not pass it: after each event that lets the run
// go on, it sets its stop back to kEventLimit.
const char* stop_message(Stop stop) {
    switch (stop) {
        case Stop::kEventLimit: return "// simulation event limit reached";
        case Stop::kHeightLimit: return "// simulation height limit reached";
        case Stop::kTimeLimit: return "// simulation time limit reached";
        case Stop::kTooShort: return "// simulation too short";
        case Stop::kNoPossibleEvent: return "// simulation has no possible event";
        case Stop::kNone: break;
    }
    return "";
}

void Simulation::output_start() {
    streams.write_header();
    // Zero events left makes the first event a row. With row_step 1 that row adds 1 - 0, so it is
    // numbered event 1.
    out.out_events_left = 0;
    const int64_t n = model.lattice.n_tub;
    // The lower bound never falls below kShortTube, so however wide the band is, a tube shorter
    // than that earns a row, and the short-tube handling runs only on rows.
    out.out_low = std::max<int64_t>(n - params.out_band, kShortTube);
    out.out_high = n + params.out_band;
    out.out_next_time = params.out_time_step;
    out.snap_next_time = kSnapshotFirst;
    out.reset_countdown = 0;
    out.row_event = 0;
    out.row_step = 1;
}

void Simulation::write_snapshot() {
    const Lattice& lattice = model.lattice;
    const int32_t* h = lattice.stat_height_tub;
    // Heights are 1-based, so the range runs from h + 1 to one past the last protofilament.
    const int32_t ymax = *std::max_element(h + 1, h + kProtofilaments + 1);
    streams.write_snapshot_heading(model.time, ymax);
    int32_t temp_tubstate[kProtofilaments];
    for (int32_t j = 0; j < kSnapshotDepth; ++j) {
        // Rows go from the tip downwards: with ymax 5 they are layers 5, 4, 3, 2, 1, then empty
        // rows up to kSnapshotDepth.
        const int32_t y = ymax - j;
        // Rows below the first layer show as empty.
        for (int32_t p = 1; p <= kProtofilaments; ++p) temp_tubstate[p - 1] = y >= 1 ? lattice.state_code(p, y) : 0;
        streams.write_snapshot_row(temp_tubstate);
    }
}

// The time is already that of the coming event, while the lattice is still as the previous event
// left it.
void Simulation::output_before_event() {
    if (!params.detail_output) return;
    streams.write_trace_record(model.time, model.lattice.n_tub, model.lattice.stat_height_tub + 1);
    if (model.time > out.snap_next_time) {
        write_snapshot();
        // Advances by one period from the due time, not from the current time, so a long time step
        // is caught up at one snapshot per event.
        out.snap_next_time += kSnapshotPeriod;
    }
}

Stop Simulation::output_after_event(int32_t x) {
    const Lattice& lattice = model.lattice;
    const double time = model.time;
    const int32_t n = lattice.n_tub;
    const bool row = out.out_events_left == 0 || n < out.out_low || n > out.out_high || time >= out.out_next_time ||
                     lattice.stat_height_tub[x] >= kHeightGuard;
    if (row) {
        const double spread = tip_spread(lattice.stat_height_tub);
        // Must precede the two resets below, as it needs the old values. With a step of 1000 and
        // 400 events left, 600 events have passed since the last row.
        out.row_event += out.row_step - out.out_events_left;
        out.row_step = params.out_event_step;
        out.out_low = std::max<int64_t>(int64_t{n} - params.out_band, kShortTube);
        out.out_high = int64_t{n} + params.out_band;
        out.out_next_time = time + params.out_time_step;
        out.out_events_left = params.out_event_step;
        streams.write_table_row(out.row_event, time, n, lattice.n_gtp, spread, lattice.n_gdp_top(),
                                lattice.n_corner(), lattice.n_truecorner());

        // The hold-off counts rows, not events. The arming row is itself counted, so the next
        // regeneration can come kRegenerationHoldOff rows later at the earliest.
        if (n < kShortTube && out.reset_countdown == 0) {
            out.reset_countdown = kRegenerationHoldOff;
            model.model1_reset();
        }
        if (out.reset_countdown > 0) --out.reset_countdown;
        // `n` was copied before any regeneration, so this judges the tube the event left.
        if (n < kShortTube && params.stop_if_short) return Stop::kTooShort;
        // Tested after the row is written, so the last row shows a time beyond the limit.
        if (time > params.time_limit) return Stop::kTimeLimit;
        for (int32_t p = 1; p <= kProtofilaments; ++p) {
            if (lattice.stat_height_tub[p] > kHeightLimit) return Stop::kHeightLimit;
        }
    }
    // Also runs on rows, leaving step - 1, so that the next row falls due exactly step events
    // later.
    --out.out_events_left;
    return Stop::kNone;
}

}  // namespace mtsim
