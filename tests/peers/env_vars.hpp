/*
 * Sets or unsets process-wide environment variables and restores their earlier values when the
 * object is destroyed.
 */
#pragma once
// Environment variables changed for one test and put back afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvel::test {

class EnvVars {
public:
    EnvVars() = default;
    // A second owner would restore the same variables twice.
    EnvVars(const EnvVars&) = delete;
    EnvVars& operator=(const EnvVars&) = delete;
    ~EnvVars() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // An empty optional unsets the variable. Only the first call for a name saves: from 1, setting
    // 2 and then 3 still restores 1.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* v = std::getenv(name.c_str());
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // Nullopt marks a variable that did not exist before.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvel::test
