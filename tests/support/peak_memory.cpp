#include "support/peak_memory.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {

// A "Name:  123 kB" line of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(name + ":")) continue;
        std::istringstream value(line.substr(name.size() + 1));
        std::size_t kib = 0;
        if (value >> kib) return kib * 1024;
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

PeakMemory::PeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    // "5" resets the peak resident set size to the current one.
    if (!(clear << "5" << std::flush)) throw std::runtime_error("cannot reset the peak in /proc/self/clear_refs");
    start_ = status_bytes("VmRSS");
}

std::size_t PeakMemory::growth() const {
    const std::size_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace test_support
