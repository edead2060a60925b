// The X11 road of the clipboard service: the program owns CLIPBOARD itself
// and answers readers from a thread of its own.
#include <future>
#include <thread>

#include "injection/clipboard.hpp"
#include "injection/x11_selection.hpp"
#include "log/log.hpp"
#include "platform/thread_name.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
// Applies to each read, so get_text, which may try two formats, can wait about twice as long.
constexpr auto kReadTimeout = 2s;
constexpr const char* kTarget = "orvel_voice::injection";

// Owns the selection until another client takes it or the connection breaks.
Result<void> serve_until_lost(x11sel::Connection& conn, x11sel::Server& server) {
    // The wait has a 1000 ms limit only while an incremental transfer is in flight. Losing the
    // selection is the normal end and returns success; a failed wait returns its error.
    while (true) {
        auto event =
            conn.next_event(server.incr_in_flight() ? std::optional(1000ms) : std::nullopt);
        if (!event) return fail(event.error());
        if (server.handle(event->get()) == x11sel::Server::Outcome::Lost) {
            // Finish nothing further: the new owner answers from now on.
            return {};
        }
    }
}

Result<x11sel::Content> text_content(std::string text) {
    return x11sel::Content{x11sel::Content::Kind::Text, std::move(text)};
}

// An encoding failure travels inside the Result, so the serve functions return it before opening a
// connection, and the current clipboard owner is left undisturbed.
Result<x11sel::Content> image_content(const ClipboardImage& image) {
    auto png = encode_png(image);
    if (!png) return fail(png.error());
    return x11sel::Content{x11sel::Content::Kind::Image, std::move(*png)};
}

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(std::unique_ptr<x11sel::Connection> conn) : conn_(std::move(conn)) {}

    Result<std::string> get_text() override {
        const auto& a = conn_->atoms();
        // UTF-8 is asked for first; owners that offer only the older STRING type are read as
        // Latin-1 and converted. If both fail, the UTF-8 error is the one reported.
        auto text = x11sel::read_selection(*conn_, a.clipboard, a.utf8_string, kReadTimeout);
        if (text) return text;
        auto latin1 =
            x11sel::read_selection(*conn_, a.clipboard, x11sel::Atoms::string, kReadTimeout);
        if (latin1) return x11sel::latin1_to_utf8(*latin1);
        return fail(text.error());
    }

    Result<ClipboardImage> get_image() override {
        const auto& a = conn_->atoms();
        auto png = x11sel::read_selection(*conn_, a.clipboard, a.image_png, kReadTimeout);
        if (!png) return fail(png.error());
        return decode_png(*png);
    }

    Result<void> set_text(std::string text) override {
        return serve_detached(text_content(std::move(text)));
    }
    Result<void> set_image(ClipboardImage image) override {
        return serve_detached(image_content(image));
    }
    // Blocks the caller until another client takes the clipboard or the connection fails, whereas
    // set_text returns once ownership is acquired and the thread has started.
    Result<void> set_text_wait(std::string text) override {
        return serve_here(text_content(std::move(text)));
    }
    Result<void> set_image_wait(ClipboardImage image) override {
        return serve_here(image_content(image));
    }

private:
    // Serving needs its own connection: reads through this handle must not
    // consume the owner's events.
    static Result<void> serve_here(Result<x11sel::Content> content) {
        if (!content) return fail(content.error());
        auto conn = x11sel::Connection::open();
        if (!conn) return fail(conn.error());
        x11sel::Server server(**conn, (*conn)->atoms().clipboard, std::move(*content));
        if (auto r = server.acquire(); !r) return r;
        return serve_until_lost(**conn, server);
    }

    static Result<void> serve_detached(Result<x11sel::Content> content) {
        if (!content) return fail(content.error());
        auto conn = x11sel::Connection::open();
        if (!conn) return fail(conn.error());
        // Server and connection both live on the heap, so moving their pointers into the thread
        // leaves the objects at the same addresses.
        auto server = std::make_unique<x11sel::Server>(**conn, (*conn)->atoms().clipboard,
                                                       std::move(*content));
        // Done on the caller's thread, so a failure to take the selection is returned to the
        // caller instead of only being logged.
        if (auto r = server->acquire(); !r) return r;
        try {
            // The closure owns the connection and the server, so they live exactly as long as the
            // serving and do not depend on this clipboard object. Being detached, the thread can
            // only log an error.
            std::thread([conn = std::move(*conn), server = std::move(server)]() mutable {
                platform::set_thread_name("orvel-clip-x11");
                if (auto r = serve_until_lost(*conn, *server); !r)
                    log::debug(kTarget, "clipboard owner ended: {}", r.error().to_string());
            }).detach();
        } catch (const std::system_error& e) {
            return fail(std::string("cannot start the clipboard owner: ") + e.what());
        }
        return {};
    }

    // Used for reading only; each set call opens a connection of its own.
    std::unique_ptr<x11sel::Connection> conn_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_x11_clipboard() {
    auto conn = x11sel::Connection::open();
    if (!conn) return fail(conn.error());
    return std::unique_ptr<Clipboard>(new X11Clipboard(std::move(*conn)));
}

}  // namespace orvel::injection
