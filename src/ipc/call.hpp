#pragma once
// One call of a named command from a window, as the shell's bridge hands it
// to the dispatcher, and the channel that carries its one answer back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::ipc {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What a window may send in one call. The largest real payload is a whole
// settings record (config.json's own limit is 4 MiB) or a note with its
// pictures; the nesting of any real one is a handful of levels.
inline constexpr std::size_t kMaxPayloadBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxPayloadNesting = 64;

// The call's payload: normally a JSON object of named arguments, or raw bytes.
struct Payload {
    std::variant<json, Bytes> body = json::object();
    // JSON pointers ("/rect/x") of members written twice inside an object of
    // the payload; the record readers refuse those.
    std::vector<std::string> duplicate_members;

    // Fails on text that is not JSON, larger than kMaxPayloadBytes or
    // nested deeper than kMaxPayloadNesting.
    static Result<Payload> parse(std::string_view json_text);
    static Payload from_json(json value);
    static Payload from_bytes(Bytes bytes);
    bool is_bytes() const { return std::holds_alternative<Bytes>(body); }
    const json* as_json() const { return std::get_if<json>(&body); }
};

// A successful answer: JSON text, or a byte buffer (recordings).
class Reply {
public:
    static Reply null() { return Reply("null"); }
    // Text that is not UTF-8 is written with replacement characters.
    static Reply value(const json& v) {
        return Reply(v.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    static Reply value(const nlohmann::ordered_json& v) {
        return Reply(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    static Reply bytes(Bytes b) {
        Reply r("null");
        r.bytes_ = std::make_shared<Bytes>(std::move(b));
        return r;
    }
    const std::string& json_text() const { return text_; }
    const Bytes* byte_body() const { return bytes_.get(); }

private:
    explicit Reply(std::string text) : text_(std::move(text)) {}
    std::string text_;
    std::shared_ptr<Bytes> bytes_;
};

// Success, or the failure text the window receives.
using Answer = std::expected<Reply, std::string>;

// Takes exactly one answer, from any thread; later answers are dropped. A
// channel dropped unanswered fails the call, so no page waits forever.
class Responder {
public:
    using Sink = std::function<void(Answer)>;
    Responder() = default;
    Responder(std::string command, Sink sink);

    void answer(Answer answer) const;
    void ok(Reply reply) const { answer(std::move(reply)); }
    void fail(std::string text) const { answer(std::unexpected(std::move(text))); }
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// What commands reach of the running application through the shell.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event to every window, or to the window with one label.
    virtual void emit(std::string_view event, const json& payload) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, const json& payload) = 0;
    // Ends the application's main loop; the process exits with this code.
    virtual void exit(int code) = 0;
    virtual std::string app_version() const = 0;
    // The application state registered during setup; null before that.
    virtual std::shared_ptr<app_state::AppState> state() const = 0;
};

struct IpcCall {
    std::string command;
    Payload payload;
    std::string window;  // label of the calling window
    AppHandle* app = nullptr;
    Responder responder;
};

}  // namespace orvel::ipc
