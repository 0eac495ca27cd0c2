#pragma once
// How far this process's resident memory grew at its peak, for tests that
// show that hostile input is held in bounded memory.

#include <cstddef>

namespace test_support {

class PeakMemory {
public:
    // Resets the kernel's high-water mark of resident memory to what is in
    // use now. Throws when /proc cannot be read or written.
    PeakMemory();

    // Bytes the peak since construction lies above the memory in use then.
    [[nodiscard]] std::size_t growth() const;

private:
    std::size_t start_ = 0;
};

}  // namespace test_support
