#pragma once
// Errors as values: a message chain, outermost context first when shown.
#include <any>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

struct Error {
    // Innermost cause first; context() appends outer layers.
    std::vector<std::string> chain;
    // A typed cause a caller may recover (say, a transcription fault that
    // tells whether to retry); kept through every context layer.
    std::any cause;

    Error() = default;
    explicit Error(std::string message) { chain.push_back(std::move(message)); }

    template <class T>
    static Error with_cause(std::string message, T typed) {
        Error e(std::move(message));
        e.cause = std::move(typed);
        return e;
    }

    // The typed cause when it is a T; nullptr otherwise.
    template <class T>
    const T* cause_as() const {
        return std::any_cast<T>(&cause);
    }

    // The innermost message: what went wrong, without the "while doing" layers.
    const std::string& root() const {
        static const std::string empty;
        return chain.empty() ? empty : chain.front();
    }

    // The outermost message (the last context added, or the root).
    const std::string& message() const {
        static const std::string empty;
        return chain.empty() ? empty : chain.back();
    }

    Error& context(std::string outer) & {
        chain.push_back(std::move(outer));
        return *this;
    }
    Error&& context(std::string outer) && {
        chain.push_back(std::move(outer));
        return std::move(*this);
    }

    // "reading config.json: permission denied"
    std::string to_string() const {
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!out.empty()) out += ": ";
            out += *it;
        }
        return out;
    }
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("no such model");`
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// Adds a context layer to a failed result and passes a good one through.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
    if (!r) r.error().context(std::move(outer));
    return r;
}

}  // namespace orvel
