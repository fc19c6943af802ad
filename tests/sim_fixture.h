// Simulations and models set up for unit tests, from a command line or from
// the model constants alone.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/command_line.h"
#include "simulation.h"

namespace mtsim::testing {

inline CommandLine command_line_of(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"mtsim"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return read_command_line(static_cast<int>(argv.size()), argv.data());
}

// The default parameters, 8 run-control values and 9 model constants.
inline std::vector<std::string> default_args(const std::string& event_limit = "1000000") {
    return {"8", "0", "1", event_limit, "3600", "1000000", "1", "50", "0",
            "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};
}

inline int dev_null() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// A model on its own, started as a run starts it from the clock count `seed`,
// in start mode 1 with the nine model constants `c`.
inline std::unique_ptr<Model> make_model(const std::vector<double>& c, uint32_t seed) {
    set_floating_point_mode();
    auto m = std::make_unique<Model>();
    double constants[kBlockSize + 1] = {};
    for (size_t k = 0; k < c.size(); ++k) constants[k + 1] = c[k];
    m->start(seed, constants, 1);
    return m;
}

inline const std::vector<double> kDefaultConstants = {5, 10, 8, 11.5, -7, -7, 0, 0, 0.4};

// The table goes to /dev/null unless a test hands its own descriptor.
inline std::unique_ptr<Simulation> make_simulation(const std::vector<std::string>& args, uint32_t seed,
                                                   int table_fd = dev_null()) {
    set_floating_point_mode();  // as the program runs: denormals flushed
    CommandLine cmd = command_line_of(args);
    auto sim = std::make_unique<Simulation>(cmd, derive_run_parameters(cmd), table_fd);
    sim->start(seed);
    return sim;
}

}  // namespace mtsim::testing
