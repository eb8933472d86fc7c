// Environment variables of the test process (and of the programs it starts),
// set and removed the same way on every system. Windows keeps no empty
// variables: there an empty value removes the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrum::testing {

inline std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets `name` to `value`, or removes it when `value` is empty (nullopt).
inline void set_environment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// Sets a variable for as long as it lives, then puts the earlier value back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : name_(name), saved_(environment(name)) {
        set_environment(name, value);
    }
    ~ScopedEnvironment() { set_environment(name_.c_str(), saved_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace kestrum::testing
