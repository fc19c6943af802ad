// A fault found at the edge of the program (command line, environment, rate
// constants, output files). It carries the diagnostic line and the exit status;
// main() reports it once and ends the process. The core never throws.
#pragma once

#include <stdexcept>
#include <string>

namespace mtsim {

inline constexpr int kUsageStatus = 2;
inline constexpr int kWriteFailureStatus = 38;

class Fault : public std::runtime_error {
public:
    Fault(int status, const std::string& message, bool show_usage = false)
        : std::runtime_error(message), status_(status), show_usage_(show_usage) {}
    int status() const { return status_; }
    bool show_usage() const { return show_usage_; }

private:
    int status_;
    bool show_usage_;
};

}  // namespace mtsim
