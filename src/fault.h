// A fault that ends the program: a bad command line, seed or rate constant,
// refused at start-up before any output, or an output file that cannot be
// created or written. The output streams throw it from inside the event loop,
// after the records already written are complete; nothing else on the
// per-event path throws. It carries the diagnostic line and the exit status;
// main() reports it once and ends the process.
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
