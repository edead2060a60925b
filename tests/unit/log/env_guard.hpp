/*
 * Records a variable's state before the first change made through the guard, so however often a
 * test changes it, the destructor restores that first state.
 */
#pragma once
// Sets or removes environment variables for one test and puts the old values
// back afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvel::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* v = std::getenv(name.c_str());
        // Copied into a string because a later setenv may invalidate the pointer from getenv. An
        // absent variable becomes nullopt, which keeps it apart from one set to an empty value.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvel::test
