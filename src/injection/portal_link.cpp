/*
 * Types text, single keys, undo and backspaces through one remote-desktop portal session that is
 * kept between calls. Opening the session also tries for an EIS connection, and the outcome fixes
 * whether text goes over EIS or as portal keysyms; the key, undo and backspace calls try portal
 * keysyms first and EIS second. Public calls hold mutex_ for their whole length, and methods
 * ending in _locked expect it held. abort_send is the exception: it works beside a running call
 * through abort_ and the socket number. A session found ended is dropped, and ensure or
 * request_permission opens the next.
 */
#include "injection/portal_link.hpp"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <thread>

#include "common/text.hpp"
#include "injection/paste_clipboard.hpp"
#include "log/log.hpp"

namespace orvel::injection::libei {
namespace {

constexpr std::int32_t kKeysymV = 0x76;
// The portal acts on each keysym call at once; a paste gives the window the
// moment a Ctrl+V needs before the clipboard moves on.
constexpr auto kAfterPaste = std::chrono::milliseconds(350);

LibeiFailure link_failure(std::string text, bool maybe_inserted = false) {
    return LibeiFailure{std::move(text), maybe_inserted};
}

struct LayoutDisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

// Newline and tab become their keys; the other control characters have no keysym and are left out
// by the caller. Thus "a\r\n" gives two keysyms, the letter and Return, since the carriage return
// yields nothing.
std::optional<std::uint32_t> keysym_for_char(char32_t c) {
    if (c == U'\n') return XKB_KEY_Return;
    if (c == U'\t') return XKB_KEY_Tab;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return std::nullopt;
    const std::uint32_t keysym = xkb_utf32_to_keysym(c);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    return keysym;
}

// Three answers: true when every keysym has a keycode, false at the first one without, and none
// when no X display opens. The caller words its error differently for the last two. An empty list
// gives true if a display opens.
std::optional<bool> layout_types_all(const std::vector<std::uint32_t>& keysyms) {
    std::unique_ptr<Display, LayoutDisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    for (auto keysym : keysyms)
        if (XKeysymToKeycode(display.get(), keysym) == 0) return false;
    return true;
}

// What belongs to one session. The EIS link goes first, then the session, and the proxy last, as
// the session was opened through it.
struct PortalLink::Held {
    std::unique_ptr<RemoteDesktopProxy> proxy;
    std::optional<PortalSession> session;  // before proxy goes
    std::unique_ptr<EisLink> eis;
    std::optional<PortalTextRoad> road;
    ~Held() {
        eis.reset();
        session.reset();
    }
};

PortalLink::PortalLink(LayoutCheck layout) : layout_(std::move(layout)) {}

PortalLink::~PortalLink() {
    std::lock_guard lock(mutex_);
    drop_locked();
}

// Besides answering, this drops a session or EIS connection that has ended, so held_ may be null
// after a false. Callers check it before they touch held_.
bool PortalLink::alive_locked() {
    if (!held_ || !held_->session) return false;
    if (held_->session->ended()) {
        log::info(kLibeiLog, "Linux libei: the remote-desktop session ended; a new one opens next");
        drop_locked();
        return false;
    }
    if (held_->eis && held_->eis->broken()) {
        log::info(kLibeiLog, "Linux libei: the EIS connection ended; a new session opens next");
        drop_locked();
        return false;
    }
    return true;
}

void PortalLink::drop_locked() {
    consent_held_ = false;
    {
        // The socket number is cleared before the link is destroyed. Otherwise abort_send could
        // shut down a descriptor that was closed and has since been given to something else.
        std::lock_guard lock(abort_mutex_);
        eis_fd_ = -1;
    }
    held_.reset();
}

PortalResult<> PortalLink::open_locked(const runtime::CancellationToken& cancel) {
    auto proxy = RemoteDesktopProxy::connect();
    if (!proxy) return std::unexpected("RemoteDesktop portal unavailable: " + proxy.error());
    auto held = std::make_unique<Held>();
    held->proxy = std::move(*proxy);
    std::uint32_t start_code = 0;
    auto session = open_session_blocking(*held->proxy, cancel, &start_code);
    if (!session) {
        // Only start code 1 is remembered as a refusal; after other failures ensure may try again.
        if (start_code == 1) refused_ = true;
        return std::unexpected(session.error());
    }
    refused_ = false;
    held->session.emplace(std::move(*session));
    // held_ is filled only once the session is open, so a failed start leaves no half-built state.
    // It must be set before eis_locked, which reads the session from it.
    held_ = std::move(held);
    consent_held_ = true;
    // The road is known from the start: a caller may choose another one for
    // a window the EIS road serves badly.
    auto eis = eis_locked();
    // A failed EIS connection does not fail the opening; it only settles the road as keysyms.
    held_->road = eis ? PortalTextRoad::Eis : PortalTextRoad::Keysyms;
    if (!eis)
        log::info(kLibeiLog, "Linux libei: ConnectToEIS unavailable ({}); typing portal keysyms",
                  eis.error());
    log::info(kLibeiLog, "Linux libei: remote-desktop session started; kept for this run");
    return {};
}

// Returns true when this call opened a session and false when one was already running. After a
// refusal it fails at once, without opening the dialog again.
PortalResult<bool> PortalLink::ensure(const runtime::CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (alive_locked()) return false;
    if (refused_) return std::unexpected(std::string(kRefusedEarlier));
    if (auto opened = open_locked(cancel); !opened) return std::unexpected(opened.error());
    return true;
}

// Unlike ensure, this ignores an earlier refusal and asks again. A success clears the refusal, so
// later ensure calls work normally.
PortalResult<> PortalLink::request_permission(const runtime::CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (alive_locked()) return {};
    return open_locked(cancel);
}

bool PortalLink::held() {
    std::lock_guard lock(mutex_);
    return alive_locked();
}

std::optional<PortalTextRoad> PortalLink::text_road() {
    std::lock_guard lock(mutex_);
    // Reads the recorded road without checking that the session still lives.
    return held_ ? held_->road : std::nullopt;
}

bool PortalLink::eis_takes_text() {
    std::lock_guard lock(mutex_);
    if (!alive_locked() || held_->road != PortalTextRoad::Eis || !held_->eis) return false;
    // The device is known once the connection's handshake ran: at the first
    // send, or now.
    if (!held_->eis->takes_text()) (void)held_->eis->ready(EisClock::now() + kEisSendLimit);
    return held_->eis->takes_text();
}

void PortalLink::abort_send() {
    // mutex_ is not taken here: the send to be stopped is holding it, and waiting would last until
    // that send ended. The flag stops a keysym loop before its next event, and the socket shutdown
    // wakes an EIS send. The flag is set first, so a send that fails from the shutdown already
    // sees why.
    abort_ = true;
    std::lock_guard lock(abort_mutex_);
    if (eis_fd_ >= 0) ::shutdown(eis_fd_, SHUT_RDWR);
}

PortalResult<EisLink*> PortalLink::eis_locked() {
    // One link serves the whole session; a broken one is dropped together with the session, not
    // replaced here.
    if (held_->eis) return held_->eis.get();
    auto fd = connect_to_eis_blocking(*held_->session);
    if (!fd) return std::unexpected(fd.error());
    held_->eis = std::make_unique<EisLink>(*fd);
    // abort_mutex_ is taken while mutex_ is held, never the other way round in this code;
    // reversing the order could deadlock.
    std::lock_guard lock(abort_mutex_);
    eis_fd_ = held_->eis->fd();
    return held_->eis.get();
}

PortalResult<> PortalLink::press_keysyms_locked(const std::vector<std::uint32_t>& keysyms) {
    for (auto keysym : keysyms) {
        // State 1 presses the key and 0 releases it. The abort flag is read before each event, so
        // a long list stops soon after the time limit.
        for (std::uint32_t state : {1u, 0u}) {
            if (abort_) return std::unexpected(std::string(kEisTimedOut));
            auto r = notify_keysym_state_blocking(*held_->session,
                                                  static_cast<std::int32_t>(keysym), state);
            if (!r) return r;
        }
    }
    return {};
}

LibeiResult<> PortalLink::type_keysyms_locked(const std::string& text, bool clipboard_allowed,
                                              const platform::DesktopSession& desktop) {
    std::vector<std::uint32_t> keysyms;
    // The loop has no step of its own: decode_next moves i past the character it reads, which may
    // be several bytes.
    for (std::size_t i = 0; i < text.size();)
        if (auto k = keysym_for_char(text::decode_next(text, i))) keysyms.push_back(*k);
    // Without a layout check every text counts as typable. A check that gives no answer counts as
    // not typable and leads to the clipboard.
    const auto typable = layout_ ? layout_(keysyms) : std::optional<bool>(true);
    if (typable.value_or(false)) {
        std::size_t sent = 0;
        for (auto keysym : keysyms) {
            // Sent one at a time so that a failure tells whether earlier keys went out: for "abc"
            // failing at "b", sent is 1 and the text is reported as maybe inserted.
            if (auto r = press_keysyms_locked({keysym}); !r)
                return std::unexpected(
                    link_failure("RemoteDesktop keysym: " + r.error(), sent > 0));
            ++sent;
        }
        log::info(kLibeiLog, "Linux compositor insert: portal keysyms ({} keys)", keysyms.size());
        return {};
    }
    // A character the layout has no key for would be dropped without a word:
    // the whole text goes by the clipboard instead, or not at all.
    if (!clipboard_allowed)
        return std::unexpected(link_failure(typable
                                                ? "RemoteDesktop keysym: the keyboard layout "
                                                  "cannot type every character of the text"
                                                : "RemoteDesktop keysym: no X display to look up "
                                                  "the keyboard layout"));
    // The snapshot must come before begin_paste_clipboard, which replaces the content it is meant
    // to save.
    auto snapshot = capture_clipboard_for_paste(desktop);
    auto paste = begin_paste_clipboard(text, desktop);
    if (!paste) return std::unexpected(link_failure(paste.error().to_string()));
    auto& session = *held_->session;
    auto pressed = notify_keysym_state_blocking(session, kXkControlL, 1);
    if (pressed) pressed = notify_keysym_state_blocking(session, kKeysymV, 1);
    if (pressed) pressed = notify_keysym_state_blocking(session, kKeysymV, 0);
    // Control goes up even when the V failed.
    (void)notify_keysym_state_blocking(session, kXkControlL, 0);
    if (!pressed) {
        LibeiFailure f = link_failure("RemoteDesktop keysym: " + pressed.error());
        // Tells the caller that the text was already offered on the clipboard although the keys
        // failed. paste_sent is not reached on this path, so the snapshot is not given back.
        f.clipboard_offered = true;
        return std::unexpected(std::move(f));
    }
    std::move(*paste).paste_sent(std::move(snapshot));
    std::this_thread::sleep_for(kAfterPaste);
    log::info(kLibeiLog, "Linux compositor insert: portal keysym Ctrl+V");
    return {};
}

LibeiResult<> PortalLink::insert_text(const std::string& text, bool clipboard_allowed,
                                      const platform::DesktopSession& desktop,
                                      EisClock::time_point deadline) {
    std::lock_guard lock(mutex_);
    // Cleared under the lock, so a time limit that hit an earlier call does not stop this one.
    abort_ = false;
    if (!alive_locked()) return std::unexpected(link_failure(std::string(kNoSessionError)));
    // The road was fixed when the session opened. A failed EIS send is returned as an error and is
    // not repeated with keysyms, which could enter the same text twice.
    if (held_->road != PortalTextRoad::Keysyms) {
        auto eis = eis_locked();
        if (eis) {
            auto sent = (*eis)->send_text(text, clipboard_allowed, desktop, deadline);
            if (sent) return {};
            LibeiFailure f = link_failure(sent.error().text);
            f.clipboard_offered = sent.error().clipboard_offered;
            // Cut off part-way (the time limit shut the socket): some of the
            // text may be in the window.
            f.maybe_inserted = abort_.load();
            // After an abort the socket is shut, so the link is useless even if it does not yet
            // report itself broken; the whole session goes with it.
            if ((*eis)->broken() || abort_) drop_locked();
            if (abort_) f.text = std::string(kEisTimedOut);
            return std::unexpected(std::move(f));
        }
        return std::unexpected(link_failure("ConnectToEIS: " + eis.error()));
    }
    auto typed = type_keysyms_locked(text, clipboard_allowed, desktop);
    if (!typed && abort_) {
        typed.error().text = std::string(kEisTimedOut);
        // Set even if no key was counted as sent, because the abort may fall between the press and
        // the release of the first key.
        typed.error().maybe_inserted = true;
    }
    // A failure alone does not cost the session: it is dropped only when it has ended, so the next
    // call can go on without a new consent dialog.
    if (!typed && !held_->session->ended()) return typed;
    if (!typed) drop_locked();
    return typed;
}

// The same key is named twice: keysym for the portal and key as the code for EIS, which is tried
// only when the portal call fails. The label serves the log and error texts.
LibeiResult<> PortalLink::keysym_or_key(const std::string& label, std::int32_t keysym,
                                        std::uint32_t key, EisClock::time_point deadline) {
    std::lock_guard lock(mutex_);
    abort_ = false;
    if (!alive_locked()) return std::unexpected(link_failure(std::string(kNoSessionError)));
    if (press_keysyms_locked({static_cast<std::uint32_t>(keysym)})) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym {}", label);
        return {};
    }
    auto eis = eis_locked();
    if (!eis)
        return std::unexpected(
            link_failure("EIS " + label + " failed: ConnectToEIS: " + eis.error()));
    auto sent = (*eis)->keys({key}, deadline);
    if (sent) {
        log::info(kLibeiLog, "Linux compositor insert: EIS {}", label);
        return {};
    }
    auto f = link_failure("EIS " + label + " failed: " + sent.error().text, abort_.load());
    if ((*eis)->broken()) drop_locked();
    return std::unexpected(std::move(f));
}

LibeiResult<> PortalLink::undo(EisClock::time_point deadline) {
    std::lock_guard lock(mutex_);
    abort_ = false;
    if (!alive_locked()) return std::unexpected(link_failure(std::string(kNoSessionError)));
    // Control+z as four calls: Control down, z down, z up, Control up.
    auto& session = *held_->session;
    // Each call runs only if the one before it succeeded, and a failure at any of the four leads
    // to the EIS attempt below.
    auto pressed = notify_keysym_state_blocking(session, kXkControlL, 1);
    if (pressed) pressed = notify_keysym_state_blocking(session, kXkZ, 1);
    if (pressed) pressed = notify_keysym_state_blocking(session, kXkZ, 0);
    if (pressed) pressed = notify_keysym_state_blocking(session, kXkControlL, 0);
    if (pressed) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym Ctrl+Z");
        return {};
    }
    auto eis = eis_locked();
    if (!eis)
        return std::unexpected(link_failure("EIS Ctrl+Z failed: ConnectToEIS: " + eis.error()));
    auto sent = (*eis)->ctrl(kKeyZ, deadline);
    if (sent) {
        log::info(kLibeiLog, "Linux compositor insert: EIS Ctrl+Z");
        return {};
    }
    auto f = link_failure("EIS Ctrl+Z failed: " + sent.error().text, abort_.load());
    if ((*eis)->broken()) drop_locked();
    return std::unexpected(std::move(f));
}

LibeiResult<> PortalLink::backspaces(std::uint32_t count, EisClock::time_point deadline) {
    std::lock_guard lock(mutex_);
    abort_ = false;
    if (!alive_locked()) return std::unexpected(link_failure(std::string(kNoSessionError)));
    std::uint32_t done = 0;
    while (done < count && press_keysyms_locked({kXkBackSpace})) ++done;
    if (done == count) {
        log::info(kLibeiLog, "Linux compositor insert: portal keysym Backspace \u00d7{}", count);
        return {};
    }
    // Only the presses the portal did not deliver: the ones it did already
    // removed their characters.
    const std::uint32_t remaining = count - done;
    // With count 5 and two presses delivered by the portal, EIS is asked for the remaining three.
    // A count of 0 never gets here, as the loop ends at once with done equal to count.
    auto eis = eis_locked();
    if (!eis)
        return std::unexpected(
            link_failure("EIS Backspace failed: ConnectToEIS: " + eis.error(), done > 0));
    auto sent = (*eis)->keys(std::vector<std::uint32_t>(remaining, kKeyBackspace), deadline);
    if (sent) {
        log::info(kLibeiLog, "Linux compositor insert: EIS Backspace \u00d7{}", remaining);
        return {};
    }
    // Either source of doubt is enough: presses already delivered by the portal, or an EIS send
    // cut off by the time limit.
    auto f = link_failure("EIS Backspace failed: " + sent.error().text, done > 0 || abort_.load());
    if ((*eis)->broken()) drop_locked();
    return std::unexpected(std::move(f));
}

}  // namespace orvel::injection::libei
