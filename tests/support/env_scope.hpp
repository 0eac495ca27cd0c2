#pragma once
// Saves one environment variable and puts its old value (or its absence)
// back when the scope ends, so later tests in the program see it unchanged.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class EnvScope {
public:
    // Only saves; the test may change the variable freely.
    explicit EnvScope(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
    }
    // Saves, then sets the variable, or unsets it for nothing.
    EnvScope(const char* name, const std::optional<std::string>& value) : EnvScope(name) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvScope() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace test_support
