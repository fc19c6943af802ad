// How a fuzz input becomes a command line: a NUL byte ends an argument, and a
// non-empty tail after the last NUL is one more. At most kMaxArguments are
// taken; the rest of the input is ignored. Shared by the fuzz target and the
// test that replays its corpus through the real binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mtsim::fuzzing {

inline constexpr size_t kMaxArguments = 200;

inline std::vector<std::string> split_arguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < kMaxArguments; ++i) {
        if (i == size) {
            if (i > start) args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
        } else if (data[i] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
        }
    }
    return args;
}

}  // namespace mtsim::fuzzing
