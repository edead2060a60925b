/*
 * Builds call payloads and delivers each call's single answer. Payload::parse checks size and
 * nesting, parses the text into a value, then walks the same text again with DuplicateFinder,
 * because the parsed value no longer shows repeated members. Responder copies share one State,
 * whose atomic flag lets the first answer through to the sink. When the last copy goes away
 * unanswered, the State's destructor sends a failure instead.
 */
#include "ipc/call.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "common/private_files.hpp"

namespace orvel::ipc {
namespace {

// Records, for every object in the document, members given more than once,
// as JSON pointers.
class DuplicateFinder final : public nlohmann::json_sax<json> {
public:
    std::vector<std::string> found;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // A key event comes inside an open object, so a frame exists. The set holds raw names and
        // the reported path escaped ones; a name given three times is reported twice.
        auto& f = frames_.back();
        // A set: an object of many members must not cost their square.
        if (!f.keys.insert(k).second) found.push_back(f.path + "/" + escape(k));
        f.current = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        bool object;
        std::string path;
        std::unordered_set<std::string> keys;
        std::string current;
        std::size_t index = 0;
    };
    // One frame per open container, innermost last; empty at the root.
    std::vector<Frame> frames_;

    static std::string escape(const std::string& k) {
        std::string out;
        for (char c : k) {
            if (c == '~')
                out += "~0";
            else if (c == '/')
                out += "~1";
            else
                out += c;
        }
        return out;
    }
    // The path of the value about to start inside the innermost container.
    std::string child_path() {
        if (frames_.empty()) return "";
        auto& f = frames_.back();
        // Takes the array index and advances it, so a nested container is counted here and a
        // scalar in value(). In [5,{"x":1,"x":2}] the 5 moves the index to 1, the object opens as
        // "/1" and the duplicate is "/1/x".
        return f.path + "/" + (f.object ? escape(f.current) : std::to_string(f.index++));
    }
    bool open(bool object) {
        // Computed before the push, while the parent is still the last frame.
        auto path = child_path();
        frames_.push_back({object, std::move(path), {}, {}, 0});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }
    bool value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
};

}  // namespace

Result<Payload> Payload::parse(std::string_view json_text) {
    // Refused before any parser sees it: reading, copying and freeing a
    // value recurse once per level, on the thread that received the call.
    if (json_text.size() > kMaxPayloadBytes)
        return fail(fmt::format("the call's payload is larger than {} bytes", kMaxPayloadBytes));
    if (json_nesting_exceeds(json_text, kMaxPayloadNesting))
        return fail(
            fmt::format("the call's payload is nested deeper than {} levels", kMaxPayloadNesting));
    // With exceptions off, bad text yields a discarded value instead of a throw.
    json value = json::parse(json_text, nullptr, false);
    if (value.is_discarded()) return fail("the call's payload is not JSON");
    DuplicateFinder finder;
    // The result is ignored because the same text has just parsed successfully.
    json::sax_parse(json_text, &finder);
    return Payload{std::variant<json, Bytes>(std::in_place_index<0>, std::move(value)),
                   std::move(finder.found)};
}

Payload Payload::from_json(json value) {
    // The duplicate list is empty because a built value holds each name once; the size and nesting
    // limits of parse() are not applied.
    return Payload{std::variant<json, Bytes>(std::in_place_index<0>, std::move(value)), {}};
}

Payload Payload::from_bytes(Bytes bytes) {
    return Payload{std::variant<json, Bytes>(std::in_place_index<1>, std::move(bytes)), {}};
}

struct Responder::State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    ~State() {
        // Runs when the last Responder copy is gone. The sink must not throw here, since an
        // exception leaving a destructor ends the process.
        if (!answered.exchange(true) && sink) {
            sink(std::unexpected(command + " ended without an answer"));
        }
    }
};

Responder::Responder(std::string command, Sink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

void Responder::answer(Answer answer) const {
    // The exchange makes one of several racing callers the winner. The flag is set before the sink
    // runs, so answered() can be true while delivery is still under way.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(std::move(answer));
}

bool Responder::answered() const {
    return state_ && state_->answered.load();
}

}  // namespace orvel::ipc
