/*
 * Implements both sides of the X11 selection protocol over one xcb connection: owning a selection
 * and reading one from another client. Connection opens the display, interns the atoms and creates
 * the window that every request names. A Server must acquire the selection first; its caller then
 * feeds it events from next_event through handle, which answers requests and moves INCR transfers
 * forward as requestors delete their property. read_selection plays the requestor and pulls events
 * from the same queue. Nothing here locks, so a connection and its server belong to one thread at
 * a time.
 */
#include "injection/x11_selection.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "injection/input_simulator.hpp"

namespace orvel::injection::x11sel {
namespace {

using namespace std::chrono_literals;
using EventPtr = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// An INCR transfer whose requestor stopped taking chunks is dropped.
constexpr auto kStaleTransfer = 5s;
constexpr std::size_t kIncrChunk = 64 * 1024;

// xcb allocates events with malloc, so the pointer must release them with free, not delete.
EventPtr make_event(xcb_generic_event_t* e) {
    return EventPtr(e, &std::free);
}

// The top bit marks events sent by another client through SendEvent. Selection answers arrive that
// way: a SelectionNotify (31) comes in as 159, and the mask turns it back into 31.
std::uint8_t response_type(const xcb_generic_event_t* e) {
    return e->response_type & 0x7f;
}

std::string fmt_connection_error(int err) {
    switch (err) {
        case XCB_CONN_ERROR: return "X connection failed (no display or a broken socket)";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "X connection closed: extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "X connection closed: out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "X connection closed: request too long";
        case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the X display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X display has no such screen";
        default: return "X connection error " + std::to_string(err);
    }
}

// Like xcb_wait_for_event, but gives up after the time-out (null then).
xcb_generic_event_t* xcb_wait_for_event_timeout_helper(xcb_connection_t* c,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Polling comes before the deadline check, so a time-out of 0 still returns an event that
        // has already arrived. The paste loop relies on this to drain its events without blocking.
        if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return e;
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return nullptr;
        // The cast above cuts off fractions of a millisecond; the extra one keeps poll from waking
        // just short of the deadline. An interrupted poll needs no handling, because the loop
        // polls xcb and the clock again.
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace

std::string utf8_to_latin1(std::string_view utf8) {
    std::string out;
    for (const char32_t c : decode_utf8(utf8))
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (const char ch : latin1) {
        // Plain char may be signed, and a negative value would pass the ASCII test below.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Code points 0x80 to 0xFF take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 here, then 0x80
            // | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::optional<std::string>& display) {
    std::unique_ptr<Connection> self(new Connection());
    int screen_number = 0;
    xcb_connection_t* raw = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, and that object must be disconnected too,
    // so ownership is taken before the error check.
    self->conn_.reset(raw);
    if (const int err = xcb_connection_has_error(raw); err != 0)
        return fail(fmt_connection_error(err));
    const xcb_setup_t* setup = xcb_get_setup(raw);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display name, for example 1 for ":0.1". Running out of
    // screens leaves rem at 0, which is reported below.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return fail("the X display has no screen");
    self->root_ = it.data->root;
    // xcb gives the limit in units of four bytes: 65535 units make 262140 bytes.
    self->max_request_bytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(raw)) * 4;

    struct Named {
        xcb_atom_t* slot;
        const char* name;
    };
    Atoms& a = self->atoms_;
    const Named names[] = {{&a.clipboard, "CLIPBOARD"},
                           {&a.targets, "TARGETS"},
                           {&a.timestamp, "TIMESTAMP"},
                           {&a.utf8_string, "UTF8_STRING"},
                           {&a.text, "TEXT"},
                           {&a.text_plain_utf8, "text/plain;charset=utf-8"},
                           {&a.text_plain, "text/plain"},
                           {&a.incr, "INCR"},
                           {&a.image_png, "image/png"},
                           {&a.property, "ORVEL_SELECTION"},
                           {&a.time_probe, "ORVEL_TIME_PROBE"}};
    for (const auto& n : names) {
        auto atom = self->intern(n.name);
        if (!atom) return fail(atom.error());
        *n.slot = *atom;
    }

    self->window_ = xcb_generate_id(raw);
    const std::uint32_t mask = XCB_CW_EVENT_MASK;
    // Both server_time and the INCR part of read_selection wait for PropertyNotify on this window.
    // Without this mask those events would not come and both would run into their time-outs.
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        raw, XCB_COPY_FROM_PARENT, self->window_, self->root_, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values);
    // The checked request brings a failure back here; an unchecked one would surface later as an
    // error among the events.
    if (xcb_generic_error_t* error = xcb_request_check(raw, cookie)) {
        const int code = error->error_code;
        std::free(error);
        return fail("X error " + std::to_string(code) + " creating the selection window");
    }
    return self;
}

Result<xcb_atom_t> Connection::intern(std::string_view name) {
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_.get(), cookie, &error);
    if (!reply) {
        const int code = error ? error->error_code : 0;
        std::free(error);
        // A broken connection yields no reply and no error object, so it is tested first to give
        // the real cause instead of "X error 0".
        if (auto c = check(); !c) return fail(c.error());
        return fail("X error " + std::to_string(code) + " interning " + std::string(name));
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

Result<void> Connection::check() const {
    if (const int err = xcb_connection_has_error(conn_.get()); err != 0)
        return fail(fmt_connection_error(err));
    return {};
}

Result<xcb_timestamp_t> Connection::server_time() {
    // Appending nothing still produces a PropertyNotify carrying the server time.
    xcb_change_property(conn_.get(), XCB_PROP_MODE_APPEND, window_, atoms_.time_probe,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(conn_.get());
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return fail("the X server sent no time stamp");
        // This reads from xcb directly and passes over queued_, whose events were set aside
        // earlier and cannot hold the answer to this probe.
        xcb_generic_event_t* raw = xcb_wait_for_event_timeout_helper(conn_.get(), left);
        if (!raw) {
            if (auto c = check(); !c) return fail(c.error());
            // A null without a connection error means the time ran out; the check at the top of
            // the loop then ends the wait.
            continue;
        }
        if (response_type(raw) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
            if (notify->window == window_ && notify->atom == atoms_.time_probe) {
                const xcb_timestamp_t time = notify->time;
                std::free(raw);
                return time;
            }
        }
        // Keep other events for the caller's loop.
        queued_.push_back(make_event(raw));
    }
}

Result<EventPtr> Connection::next_event(std::optional<std::chrono::milliseconds> timeout) {
    // Events set aside by server_time are older than anything still in xcb, so they go out first
    // to keep the order of arrival.
    if (!queued_.empty()) {
        EventPtr e = std::move(queued_.front());
        queued_.erase(queued_.begin());
        return e;
    }
    xcb_generic_event_t* raw = nullptr;
    if (!timeout) {
        raw = xcb_wait_for_event(conn_.get());
    } else {
        raw = xcb_wait_for_event_timeout_helper(conn_.get(), *timeout);
    }
    if (!raw) {
        if (auto c = check(); !c) return fail(c.error());
        // A null event counts as success and means that none came; callers must test the pointer
        // as well as the result.
        return EventPtr(nullptr, &std::free);
    }
    return make_event(raw);
}

Server::Server(Connection& conn, xcb_atom_t selection, Content content)
    : conn_(conn), selection_(selection), content_(std::move(content)) {}

Result<void> Server::acquire() {
    auto time = conn_.server_time();
    if (!time) return fail(time.error());
    // This time is used three times: to claim the selection, to answer TIMESTAMP, and to turn away
    // requests dated before the ownership began.
    acquired_at_ = *time;
    xcb_set_selection_owner(conn_.get(), conn_.window(), selection_, acquired_at_);
    // SetSelectionOwner has no reply, and the server silently ignores it when the timestamp is
    // older than the selection's last change. Asking for the owner is how success is known.
    auto owner = selection_owner(conn_, selection_);
    if (!owner) return fail(owner.error());
    if (*owner != conn_.window()) return fail("another client owns the clipboard");
    xcb_flush(conn_.get());
    return {};
}

// answer uses this same list both as the TARGETS reply and as its test for acceptable requests, so
// a new format must be added here and handled there.
std::vector<xcb_atom_t> Server::targets() const {
    const Atoms& a = conn_.atoms();
    if (content_.kind == Content::Kind::Image) return {a.targets, a.timestamp, a.image_png};
    return {a.targets,         a.timestamp,  a.utf8_string, a.text,
            a.text_plain_utf8, a.text_plain, Atoms::string};
}

// Units are elements of the given format, not bytes: format 32 counts four-byte values. The result
// is true only if the server accepted every piece.
bool Server::write_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                            std::uint8_t format, const void* data, std::size_t units) {
    // One ChangeProperty carries at most the maximum request length less its
    // 24-byte header; longer values are appended piece by piece.
    const std::size_t unit_bytes = format / 8;
    // With a 262140-byte maximum and format 8, room is 262108, so a value of 262144 bytes goes out
    // as one piece of 262108 and one of 36.
    const std::size_t room = (conn_.max_request_bytes() - 32) / unit_bytes;
    std::size_t done = 0;
    std::vector<xcb_void_cookie_t> cookies;
    // The body runs at least once, so an empty value still creates the property that the requestor
    // is going to read.
    do {
        const std::size_t n = std::min(room, units - done);
        cookies.push_back(xcb_change_property_checked(
            conn_.get(), done == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, window, property,
            type, format, static_cast<std::uint32_t>(n),
            static_cast<const char*>(data) + done * unit_bytes));
        done += n;
    } while (done < units);
    bool ok = true;
    // The checks wait until all pieces are sent, which saves a round trip per piece. The loop goes
    // on after a failure so that each error is collected and freed. A requestor window that has
    // vanished shows up here as an error.
    for (const auto& cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(conn_.get(), cookie)) {
            std::free(error);
            ok = false;
        }
    return ok;
}

// Each request gets a SelectionNotify, granted or not, because the requestor waits for one. The
// returned outcome tells the caller whether the content itself went out or just information about
// it.
Server::Outcome Server::answer(const xcb_selection_request_event_t& request) {
    const Atoms& a = conn_.atoms();
    // Older clients may send no property; the ICCCM convention is then to use the target atom as
    // the property name.
    xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    Outcome outcome = Outcome::Refused;
    // A request from before we owned the selection is for the previous owner.
    const bool too_early = request.time != XCB_CURRENT_TIME && request.time < acquired_at_;
    const auto offered = targets();
    const bool offered_target =
        std::find(offered.begin(), offered.end(), request.target) != offered.end();

    if (request.selection == selection_ && !too_early && offered_target) {
        if (request.target == a.targets) {
            const auto list = targets();
            if (write_property(request.requestor, property, Atoms::atom, 32, list.data(),
                               list.size()))
                outcome = Outcome::OtherTransfer;
        } else if (request.target == a.timestamp) {
            const std::uint32_t time = acquired_at_;
            if (write_property(request.requestor, property, Atoms::integer, 32, &time, 1))
                outcome = Outcome::OtherTransfer;
        } else {
            // This is a copy, so a later replace_content cannot change a transfer that has already
            // begun.
            std::string data = content_.bytes;
            xcb_atom_t type = request.target;
            if (request.target == Atoms::string) data = utf8_to_latin1(content_.bytes);
            // TEXT lets the owner choose the encoding, so the reply names the type really sent.
            // The other targets are answered with their own atom as the type.
            if (request.target == a.text) type = a.utf8_string;
            const Outcome done = content_.kind == Content::Kind::Text ? Outcome::TextTransfer
                                                                      : Outcome::OtherTransfer;
            if (data.size() > kIncrThreshold) {
                // Announce the size; the requestor deletes the property to ask
                // for each chunk.
                const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
                // The mask is set before the INCR property is written; a requestor that deletes it
                // at once would otherwise do so unseen and the transfer would never start.
                xcb_change_window_attributes(conn_.get(), request.requestor, XCB_CW_EVENT_MASK,
                                             values);
                const std::uint32_t size = static_cast<std::uint32_t>(data.size());
                if (write_property(request.requestor, property, a.incr, 32, &size, 1)) {
                    // The key is window plus property, so one requestor can run several transfers
                    // through different properties. A new request with the same key replaces the
                    // old transfer.
                    transfers_[{request.requestor, property}] =
                        Transfer{std::move(data), 0, type, std::chrono::steady_clock::now(), false};
                    outcome = done;
                }
            } else if (write_property(request.requestor, property, type, 8, data.data(),
                                      data.size())) {
                outcome = done;
            }
        }
    }

    // The notice is sent after the property is written, since the requestor reads the property as
    // soon as the notice arrives. A property of XCB_NONE in it means refusal.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = outcome == Outcome::Refused ? XCB_NONE : property;
    xcb_send_event(conn_.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(conn_.get());
    return outcome;
}

void Server::continue_transfer(const xcb_property_notify_event_t& notify) {
    // Our own chunk writes come back as new-value events, because the mask covers the requestor's
    // window. Only a deletion asks for more data.
    if (notify.state != XCB_PROPERTY_DELETE) return;
    const auto it = transfers_.find({notify.window, notify.atom});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    // For 300000 bytes, four deletions bring 65536 bytes each, the fifth brings the remaining
    // 37856, and the sixth finds nothing left and gets the empty chunk.
    const std::size_t n = std::min(kIncrChunk, t.data.size() - t.offset);
    // The last chunk is followed by an empty one that ends the transfer.
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, notify.window, notify.atom, t.type, 8,
                        static_cast<std::uint32_t>(n), t.data.data() + t.offset);
    xcb_flush(conn_.get());
    t.offset += n;
    t.last = std::chrono::steady_clock::now();
    if (n == 0) {
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(conn_.get(), notify.window, XCB_CW_EVENT_MASK, none);
        xcb_flush(conn_.get());
        // Erasing ends the lifetime of t and invalidates the iterator, so this stays the last
        // step.
        transfers_.erase(it);
    }
}

// This runs from handle and not from a timer, so an idle transfer stays in memory until the next
// call. Each chunk renews the time that is compared here.
void Server::drop_stale_transfers() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(transfers_,
                  [&](const auto& entry) { return now - entry.second.last > kStaleTransfer; });
}

Server::Outcome Server::handle(const xcb_generic_event_t* event) {
    drop_stale_transfers();
    if (!event) return Outcome::None;
    switch (response_type(event)) {
        case XCB_SELECTION_REQUEST:
            return answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        case XCB_SELECTION_CLEAR: {
            const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
            // Lost is reported only for this selection and this window. The server changes nothing
            // in itself; the caller decides what to end.
            if (clear->selection == selection_ && clear->owner == conn_.window())
                return Outcome::Lost;
            return Outcome::None;
        }
        case XCB_PROPERTY_NOTIFY:
            // Chunks report None because the transfer already counted when its INCR announcement
            // was answered.
            continue_transfer(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
            return Outcome::None;
        default: return Outcome::None;
    }
}

Result<xcb_window_t> selection_owner(Connection& conn, xcb_atom_t selection) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        conn.get(), xcb_get_selection_owner(conn.get(), selection), &error);
    if (!reply) {
        std::free(error);
        if (auto c = conn.check(); !c) return fail(c.error());
        return fail("X error asking for the selection owner");
    }
    // Having no owner is a success with the value XCB_NONE; an error means that the question
    // itself failed.
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

// The time-out covers the whole read, INCR chunks included. Events that do not belong to the read
// are taken from the connection and dropped, so a connection that also serves a selection would
// lose requests during this call.
Result<std::string> read_selection(Connection& conn, xcb_atom_t selection, xcb_atom_t target,
                                   std::chrono::milliseconds timeout) {
    const Atoms& a = conn.atoms();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
    };
    auto owner = selection_owner(conn, selection);
    if (!owner) return fail(owner.error());
    if (*owner == XCB_NONE) return fail("the clipboard is empty");

    // A value left over from an earlier read is removed first, so it cannot be taken for the new
    // answer.
    xcb_delete_property(conn.get(), conn.window(), a.property);
    xcb_convert_selection(conn.get(), conn.window(), selection, target, a.property,
                          XCB_CURRENT_TIME);
    xcb_flush(conn.get());

    // Reads the whole value and deletes the property in one request; the length limit counts
    // four-byte units, about 2 GiB. During INCR the deletion is also the signal for the owner to
    // write the next chunk.
    const auto get_property = [&]() -> Result<std::pair<xcb_atom_t, std::string>> {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(conn.get(),
                                   xcb_get_property(conn.get(), 1, conn.window(), a.property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
                                   &error);
        if (!reply) {
            std::free(error);
            return fail("X error reading the selection property");
        }
        const auto len = static_cast<std::size_t>(xcb_get_property_value_length(reply));
        // The length is passed explicitly because the data may hold zero bytes, and the copy is
        // made before the reply is freed.
        std::pair<xcb_atom_t, std::string> out{
            reply->type, std::string(static_cast<const char*>(xcb_get_property_value(reply)), len)};
        std::free(reply);
        return out;
    };

    // Wait for the owner's answer.
    while (true) {
        if (left() <= 0ms) return fail("the clipboard owner did not answer in time");
        auto event = conn.next_event(left());
        if (!event) return fail(event.error());
        if (!*event) continue;
        // This also discards the new-value event of the owner's first write. Left in the queue, an
        // INCR announcement would look like a chunk to the second loop, which would find the
        // property gone and stop with no data.
        if (response_type(event->get()) != XCB_SELECTION_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event->get());
        if (notify->requestor != conn.window() || notify->selection != selection) continue;
        if (notify->property == XCB_NONE) return fail("the clipboard does not offer this format");
        break;
    }
    auto first = get_property();
    if (!first) return fail(first.error());
    // For INCR the value read so far is just a size hint, so it is not kept.
    if (first->first != a.incr) return std::move(first->second);

    // INCR: each deletion (done by the read above) asks for the next chunk.
    std::string data;
    while (true) {
        if (left() <= 0ms) return fail("the clipboard transfer stalled");
        auto event = conn.next_event(left());
        if (!event) return fail(event.error());
        if (!*event || response_type(event->get()) != XCB_PROPERTY_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event->get());
        // Our own deletions raise events on this same property. Reading after one of those could
        // find no property, and the empty result would pass for the end of the transfer.
        if (notify->window != conn.window() || notify->atom != a.property ||
            notify->state != XCB_PROPERTY_NEW_VALUE)
            continue;
        auto chunk = get_property();
        if (!chunk) return fail(chunk.error());
        // A chunk of zero length is the owner's end mark; until it comes the data counts as
        // incomplete, and a time-out discards it.
        if (chunk->second.empty()) return data;
        data += chunk->second;
    }
}

}  // namespace orvel::injection::x11sel
