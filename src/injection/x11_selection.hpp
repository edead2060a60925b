#pragma once
// An X11 selection owner and reader on xcb, shared by the clipboard service
// and the paste owner: TARGETS, TIMESTAMP with the real ownership time, text
// as UTF-8 (STRING as Latin-1), PNG images, INCR for large values, and writes
// split by the server's maximum request length.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::injection::x11sel {

// Values above this go by INCR; smaller ones in one property (which may take
// several ChangeProperty requests).
inline constexpr std::size_t kIncrThreshold = 0x40000;

struct Atoms {
    xcb_atom_t clipboard = 0, targets = 0, timestamp = 0, utf8_string = 0, text = 0,
               text_plain_utf8 = 0, text_plain = 0, incr = 0, image_png = 0, property = 0,
               time_probe = 0;
    static constexpr xcb_atom_t string = 31, atom = 4, integer = 19;
};

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// One connection with an unmapped InputOnly window of its own. Closing the
// connection is what frees the window and any selection it owns: a request
// written at the end could meet a server already gone and raise SIGPIPE.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(
        const std::optional<std::string>& display = std::nullopt);

    xcb_connection_t* get() const { return conn_.get(); }
    xcb_window_t window() const { return window_; }
    xcb_window_t root() const { return root_; }
    const Atoms& atoms() const { return atoms_; }
    std::size_t max_request_bytes() const { return max_request_bytes_; }
    Result<xcb_atom_t> intern(std::string_view name);
    // A timestamp from the server (a property change on our own window).
    Result<xcb_timestamp_t> server_time();
    // The next event within the time-out; none on time-out. A broken
    // connection is an error.
    Result<std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>> next_event(
        std::optional<std::chrono::milliseconds> timeout);
    Result<void> check() const;

private:
    Connection() = default;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> conn_;
    xcb_window_t window_ = 0;
    xcb_window_t root_ = 0;
    Atoms atoms_;
    std::size_t max_request_bytes_ = 0;
    std::vector<std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>> queued_;
};

// Text (UTF-8) or an encoded PNG image.
struct Content {
    enum class Kind { Text, Image } kind = Kind::Text;
    std::string bytes;
};

// UTF-8 to Latin-1; characters beyond U+00FF become '?'.
std::string utf8_to_latin1(std::string_view utf8);
std::string latin1_to_utf8(std::string_view latin1);

// Serves one content on one selection of a connection.
class Server {
public:
    enum class Outcome { None, TextTransfer, OtherTransfer, Refused, Lost };

    Server(Connection& conn, xcb_atom_t selection, Content content);
    // Becomes the owner with a real server timestamp; fails when another
    // client holds the selection right after.
    Result<void> acquire();
    void replace_content(Content content) { content_ = std::move(content); }
    const Content& content() const { return content_; }
    // Handles one event of the connection.
    Outcome handle(const xcb_generic_event_t* event);
    // The targets offered for the current content, in answer order.
    std::vector<xcb_atom_t> targets() const;
    bool incr_in_flight() const { return !transfers_.empty(); }
    xcb_timestamp_t acquired_at() const { return acquired_at_; }

private:
    struct Transfer {
        std::string data;
        std::size_t offset = 0;
        xcb_atom_t type = 0;
        std::chrono::steady_clock::time_point last;
        bool finished = false;
    };

    Outcome answer(const xcb_selection_request_event_t& request);
    bool write_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                        std::uint8_t format, const void* data, std::size_t units);
    void continue_transfer(const xcb_property_notify_event_t& notify);
    void drop_stale_transfers();

    Connection& conn_;
    xcb_atom_t selection_;
    Content content_;
    xcb_timestamp_t acquired_at_ = 0;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

// Reads one target of a selection through this connection, following INCR.
Result<std::string> read_selection(Connection& conn, xcb_atom_t selection, xcb_atom_t target,
                                   std::chrono::milliseconds timeout);
// The selection's current owner window (0 when none).
Result<xcb_window_t> selection_owner(Connection& conn, xcb_atom_t selection);

}  // namespace orvel::injection::x11sel
