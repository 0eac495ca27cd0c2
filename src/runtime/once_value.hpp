#pragma once
// A process-wide value that is set at most once and then read from any thread.

#include <atomic>
#include <mutex>
#include <optional>

namespace runtime {

template <class T>
class OnceValue {
public:
    // Returns false (and keeps the first value) when already set.
    bool set(T value) {
        bool stored = false;
        std::call_once(once_, [&] {
            value_ = std::move(value);
            ready_.store(true, std::memory_order_release);
            stored = true;
        });
        return stored;
    }

    // Null until set; the value never changes afterwards.
    [[nodiscard]] const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

private:
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace runtime
