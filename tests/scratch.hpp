// Scratch folders for tests: a new, empty folder under the system's temporary
// folder (or another root), named so that suites running side by side never
// share one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace palcrush::testing {

inline std::filesystem::path make_scratch_dir(
    const std::string& name,
    const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
    std::random_device seed;
    std::mt19937_64 random(
        (std::uint64_t{seed()} << 32) ^ seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = root / ("palcrush-" + name + "-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(dir, error)) {
            return dir;  // made now, so no other run has it
        }
    }
    throw std::runtime_error("no scratch folder could be made for " + name);
}

}  // namespace palcrush::testing
