// The output schedule: the simulation object's methods that decide which
// events earn a table row or a snapshot and when the run stops
// (run/output_schedule.cpp), and the stop messages.
#pragma once

#include "output_schedule_state.h"

namespace mtsim {

const char* stop_message(Stop stop);

}  // namespace mtsim
