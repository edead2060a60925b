// The Xfce panel plug-in: a chip in the panel that shows the dictation state
// of orvel-voice and a popup menu of its actions. It is a pure D-Bus client of
// org.orvel.Voice1 (read through a proxy's property cache, calls sent without
// waiting) and runs entirely on the GTK main thread of the process loading it.
#include <cairo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libxfce4panel/libxfce4panel.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "waveform.hpp"

namespace {

constexpr const char* kBusName = "org.orvel.Voice1";
constexpr const char* kObjectPath = "/org/orvel/Voice1";
constexpr const char* kInterface = "org.orvel.Voice1";
constexpr const char* kCssKey = "orvel-css";
constexpr const char* kModeIdKey = "orvel-mode-id";
constexpr const char* kDefaultLabelColor = "#f4efe6";
// About 60 frames a second. The steps in on_tick are per tick, so changing this also changes how
// fast the ring turns and the level follows.
constexpr guint kTickMs = 16;
// The service announces an update one property at a time, State first: a
// ready answer's menu waits until the rest of that update is in.
constexpr guint kPopupSettleMs = 40;

struct Rgb {
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
};

constexpr Rgb rgb8(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}

constexpr Rgb kCommandViolet = rgb8(167, 139, 250);
constexpr Rgb kVoiceEditBlue = rgb8(56, 189, 248);
constexpr Rgb kRetryRed = rgb8(224, 97, 92);
constexpr Rgb kSlowAmber = rgb8(208, 153, 69);
constexpr Rgb kWhite{1.0, 1.0, 1.0};
constexpr Rgb kDefaultAccent{0.353, 0.62, 0.769};

// The state of one panel item, made in construct and deleted in on_free_data. The widgets inside
// the button belong to the widget tree; `menu`, `proxy`, `modes` and `cancellable` are let go at
// teardown. Signal handlers receive the raw address of this record, so their emitters must be
// disconnected or destroyed before the delete.
struct ChipPlugin {
    XfcePanelPlugin* plugin = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* dash_area = nullptr;
    GtkWidget* status_icon = nullptr;
    GtkWidget* bars_area = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* stop_icon = nullptr;
    GtkWidget* menu = nullptr;
    GDBusProxy* proxy = nullptr;
    // 1 while the bus name has an owner. The proxy stays in place when the service goes away, so
    // this, not `proxy`, tells whether cached values may be used.
    int online = 0;
    // Monotonic time at which recording began, 0 when none runs; the clock text is counted from
    // it.
    gint64 record_start_us = 0;
    // A GLib source id; 0 means no timer runs, which is checked before starting or removing one.
    guint tick_id = 0;
    // The pending popup of a ready answer (see on_properties_changed).
    guint popup_id = 0;
    double phase = 0.0;
    double level = 0.0;
    // Set by processing_chip_text and read by draw_ring, so the ring and the label share one
    // colour.
    Rgb busy_color = kWhite;
    // The last mode list, an array of three strings per mode, or nullptr when offline or not
    // answered yet.
    GVariant* modes = nullptr;
    // Pending proxy creation and mode-list calls end with a cancelled
    // error after teardown instead of reaching the freed record.
    GCancellable* cancellable = nullptr;
};

// ---- property cache ----------------------------------------------------------

// The cached value, or nullptr while offline or when not cached or of
// another type than the property's.
GVariant* cached(const ChipPlugin* cp, const char* name, const GVariantType* type) {
    // The proxy's getter returns a new reference, so a non-null result must be released by the
    // caller; the prop_ functions below do so after copying the value out.
    if (cp->proxy == nullptr || cp->online != 1) return nullptr;
    GVariant* v = g_dbus_proxy_get_cached_property(cp->proxy, name);
    if (v != nullptr && !g_variant_is_of_type(v, type)) {
        g_variant_unref(v);
        return nullptr;
    }
    return v;
}

std::string prop_string(const ChipPlugin* cp, const char* name, const char* fallback) {
    GVariant* v = cached(cp, name, G_VARIANT_TYPE_STRING);
    if (v == nullptr) return fallback;
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

std::optional<bool> prop_bool(const ChipPlugin* cp, const char* name) {
    GVariant* v = cached(cp, name, G_VARIANT_TYPE_BOOLEAN);
    if (v == nullptr) return std::nullopt;
    const bool out = g_variant_get_boolean(v) != FALSE;
    g_variant_unref(v);
    return out;
}

std::optional<guint32> prop_u32(const ChipPlugin* cp, const char* name) {
    GVariant* v = cached(cp, name, G_VARIANT_TYPE_UINT32);
    if (v == nullptr) return std::nullopt;
    const guint32 out = g_variant_get_uint32(v);
    g_variant_unref(v);
    return out;
}

std::optional<double> prop_double(const ChipPlugin* cp, const char* name) {
    GVariant* v = cached(cp, name, G_VARIANT_TYPE_DOUBLE);
    if (v == nullptr) return std::nullopt;
    const double out = g_variant_get_double(v);
    g_variant_unref(v);
    return out;
}

// Together with cached_false this gives three outcomes: a missing value is neither true nor false.
// So an unknown DictationEnabled does not show the chip as off, and an unknown Copied reads as
// "Inserted".
bool cached_true(const ChipPlugin* cp, const char* name) {
    return prop_bool(cp, name).value_or(false);
}

bool cached_false(const ChipPlugin* cp, const char* name) {
    return !prop_bool(cp, name).value_or(true);
}

// While offline or before a first value the state reads "Hidden", which belongs to no group below,
// so the chip falls to its idle or offline look and the tick stops.
std::string state_of(const ChipPlugin* cp) {
    return prop_string(cp, "State", "Hidden");
}

// Cuts ASCII white space at both ends; text made of nothing else gives an empty string, which
// callers treat like a missing value. Once a first character is found, the search from the end
// must find one too.
std::string trimmed(const std::string& text) {
    const auto* ws = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

// ---- state groups -------------------------------------------------------------

bool is_recording_state(std::string_view s) {
    return s == "Recording" || s == "Listening";
}

bool is_busy_state(std::string_view s) {
    return s == "Processing" || s == "Cancelling" || s == "CommandProgress";
}

bool is_animated_state(std::string_view s) {
    return is_recording_state(s) || is_busy_state(s);
}

// The two command states count even when SessionKind is not "command": an update arrives one
// property at a time, so the kind may lag behind the state.
bool is_command(const ChipPlugin* cp) {
    const std::string state = state_of(cp);
    return prop_string(cp, "SessionKind", "dictation") == "command" || state == "CommandProgress" ||
           state == "CommandReview";
}

// ---- service calls ------------------------------------------------------------

// Fire and forget: no reply handler, the default time-out.
void call_service(const ChipPlugin* cp, const char* method, GVariant* args = nullptr,
                  GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
    if (cp->proxy == nullptr) {
        // Without a call nobody takes the floating arguments, so they are sunk and released here
        // to avoid a leak; on the normal path g_dbus_proxy_call consumes them.
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    g_dbus_proxy_call(cp->proxy, method, args, flags, -1, nullptr, nullptr, nullptr);
}

void on_flushed(GObject* source, GAsyncResult* result, gpointer) {
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
    g_object_unref(source);
}

// Releases a connection only once what was sent on it has left: a call sent
// without a reply handler is queued, and the last reference going would
// drop it unsent (the proxy may hold the process's only reference).
void release_after_flush(GDBusConnection* connection) {
    // Takes over the caller's reference, which on_flushed drops whether or not the flush
    // succeeded.
    g_dbus_connection_flush(connection, nullptr, on_flushed, nullptr);
}

// Pending calls carry a reference to the instance's cancellable instead of
// the record: teardown cancels it, and a completion that finds it cancelled
// knows the record is gone, whatever result it brings.
constexpr const char* kRecordKey = "orvel-record";

// A token is one reference and must be redeemed exactly once, in the completion, also when the
// call failed; otherwise the cancellable leaks.
gpointer pending_token(ChipPlugin* cp) {
    return g_object_ref(cp->cancellable);
}

// The cancelled check comes before the lookup because the address stored on the cancellable is not
// cleared at teardown and then points to freed memory.
ChipPlugin* redeem_token(gpointer token) {
    auto* cancellable = G_CANCELLABLE(token);
    ChipPlugin* cp =
        g_cancellable_is_cancelled(cancellable)
            ? nullptr
            : static_cast<ChipPlugin*>(g_object_get_data(G_OBJECT(cancellable), kRecordKey));
    g_object_unref(cancellable);
    return cp;
}

// The call is finished first, as that yields the reply or error to release, and the token is
// redeemed before the outcome is looked at, so the early return leaves nothing behind.
void on_list_modes(GObject* source, GAsyncResult* result, gpointer token) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    ChipPlugin* cp = redeem_token(token);
    if (reply == nullptr || cp == nullptr) {
        g_clear_error(&error);
        if (reply != nullptr) g_variant_unref(reply);
        return;
    }
    // A reply of another shape keeps the old list. The child is a reference of its own, so it
    // outlives the reply released below.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(sss))"))) {
        if (cp->modes != nullptr) g_variant_unref(cp->modes);
        cp->modes = g_variant_get_child_value(reply, 0);
    }
    g_variant_unref(reply);
}

void request_modes(ChipPlugin* cp) {
    g_dbus_proxy_call(cp->proxy, "ListModes", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                      cp->cancellable, on_list_modes, pending_token(cp));
}

// ---- texts and colours ----------------------------------------------------------

const char* state_label(const ChipPlugin* cp) {
    // The first match wins: offline hides everything else, and dictation switched off hides the
    // state. Only string literals are returned, so the pointer needs no freeing and stays valid.
    if (cp->online != 1) return "Orvel offline";
    if (cached_false(cp, "DictationEnabled")) return "Dictation off";
    const std::string s = state_of(cp);
    if (is_recording_state(s)) return "Recording";
    if (s == "Starting") return "Starting microphone";
    if (s == "Processing") return "Transcribing…";
    if (s == "Cancelling") return "Cancelling…";
    if (s == "CommandProgress") return "Running command…";
    if (s == "CommandReview") return "Answer ready · Review";
    if (s == "Success") return cached_true(cp, "Copied") ? "Copied" : "Inserted";
    if (s == "ClipboardFallback") return "Copied — paste";
    if (s == "Error") return "Could not transcribe";
    if (s == "NeedsFix") return "Needs attention";
    return "Ready";
}

// What is being recorded, by falling precedence: the service's status message, the command's name,
// "Edit", then the mode's name. The lock mark for a sensitive application goes before whichever
// wins.
std::string recording_name(const ChipPlugin* cp) {
    const std::string prefix = cached_true(cp, "SensitiveApp") ? "🔒 " : "";
    const std::string status = trimmed(prop_string(cp, "StatusMessage", ""));
    if (!status.empty()) return prefix + status;
    if (is_command(cp)) {
        const std::string name = trimmed(prop_string(cp, "CommandName", ""));
        return prefix + "✦ " + (name.empty() ? "Command" : name);
    }
    if (prop_string(cp, "SessionKind", "dictation") == "voice_edit") return prefix + "Edit";
    return prefix + prop_string(cp, "ModeName", "");
}

std::string recording_text(const ChipPlugin* cp) {
    // 75 seconds after the start gives "1:15", and an unset start gives "0:00". The microsecond
    // difference is cut to whole seconds.
    long secs = 0;
    if (cp->record_start_us != 0)
        secs = static_cast<long>((g_get_monotonic_time() - cp->record_start_us) / 1000000);
    char clock[48];
    std::snprintf(clock, sizeof clock, "%li:%02li", secs / 60, secs % 60);
    return recording_name(cp) + " " + clock;
}

// The attempt named by a "Retry <n>" status; 1 when it names none.
guint32 retry_attempt(const std::string& status) {
    constexpr std::string_view kRetry = "Retry ";
    if (!status.starts_with(kRetry)) return 1;
    // Reads digits up to the first other character: "Retry 3/5" gives 3, while "Retry x" and
    // "Retry 0" give 1. The value is held at the 32-bit maximum at each step, so even a very long
    // number cannot overflow the 64-bit product.
    std::uint64_t n = 0;
    for (std::size_t i = kRetry.size(); i < status.size(); ++i) {
        const char c = status[i];
        if (c < '0' || c > '9') break;
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
    }
    return n == 0 ? 1 : static_cast<guint32>(n);
}

// Returns the busy label and sets `color` to match it. Cancelling and a running command return
// early, without elapsed seconds; for the rest a retry outranks slowness, and slowness outranks
// the kind of session.
std::string processing_chip_text(const ChipPlugin* cp, Rgb& color) {
    color = kWhite;
    const std::string state = state_of(cp);
    if (state == "Cancelling") return "Cancelling…";
    if (state == "CommandProgress") {
        color = kCommandViolet;
        const std::string stage = trimmed(prop_string(cp, "CommandStage", ""));
        return "✦ " + (stage.empty() ? std::string("Running command…") : stage);
    }
    const guint32 elapsed = prop_u32(cp, "ElapsedSecs").value_or(0);
    guint32 attempt = 1;
    if (auto a = prop_u32(cp, "Attempt"); a && *a > 1)
        attempt = *a;
    else
        attempt = retry_attempt(prop_string(cp, "StatusMessage", ""));
    const guint32 expected = prop_u32(cp, "ExpectedSecs").value_or(0);
    // The number of seconds after which the wait counts as slow: 60 without an estimate, 8 for an
    // estimate up to 15, and half the estimate above that, so 40 gives 20. Since half of 16 is 8,
    // the limit does not drop where the rule changes.
    const guint32 threshold = expected == 0 ? 60 : expected <= 15 ? 8 : expected / 2;
    std::string text;
    if (attempt > 1) {
        text = "Trying again… (" + std::to_string(attempt) + ")";
        color = kRetryRed;
    } else if (elapsed >= threshold) {
        text = "Still working…";
        color = kSlowAmber;
    } else if (is_command(cp)) {
        text = "✦ Thinking…";
        color = kCommandViolet;
    } else if (prop_string(cp, "SessionKind", "dictation") == "voice_edit") {
        text = "Editing…";
    } else {
        text = "Transcribing…";
    }
    if (elapsed > 1) text += " " + std::to_string(elapsed) + "s";
    return text;
}

// Linear light in, gamma-coded sRGB out, both within 0 to 1. An oklch colour outside the sRGB
// range gives channels below 0 or above 1; clamping shows it as a nearby colour instead of
// refusing it.
double srgb_channel(double x) {
    x = std::clamp(x, 0.0, 1.0);
    x = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return std::clamp(x, 0.0, 1.0);
}

// Takes six or eight hexadecimal digits, with or without "#"; the last two of eight play no part.
// "#38bdf8" is read as 0x38bdf8 and split by shifts into 56, 189 and 248, each divided by 255.
std::optional<Rgb> hex_accent(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    unsigned value = 0;
    // Only hexadecimal digits: the C conversion alone would also take a sign,
    // spaces or "0x" within the six characters.
    for (char c : text.substr(0, 6)) {
        const int digit = g_ascii_xdigit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return Rgb{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0,
               (value & 0xff) / 255.0};
}

// Reads "oklch(L C H)" with exactly three parts, the name in upper or lower case. Text that does
// not fit gives nullopt, so effective_accent can fall back to its default.
std::optional<Rgb> oklch_accent(const std::string& text) {
    if (text.size() < 7 || g_ascii_strncasecmp(text.c_str(), "oklch(", 6) != 0 ||
        text.back() != ')')
        return std::nullopt;
    const std::string inner = trimmed(text.substr(6, text.size() - 7));
    std::string pieces[3];
    int count = 0;
    std::size_t start = 0;
    // Runs one step past the end so the last piece is closed like the others. A blank ends a
    // piece, hence two blanks in a row make an empty one and the text is refused; a fourth part,
    // such as an alpha value, is refused as well.
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && inner[i] != ' ' && inner[i] != '\t') continue;
        if (count == 3) return std::nullopt;
        pieces[count++] = inner.substr(start, i - start);
        start = i + 1;
    }
    if (count != 3) return std::nullopt;
    for (const auto& p : pieces)
        if (p.empty()) return std::nullopt;
    // Lightness may come as "62%", "62" or "0.62", and each gives 0.62: without a percent sign, a
    // number above 1 is taken as a percentage.
    double l = 0.0;
    if (const auto pct = pieces[0].find('%'); pct != std::string::npos) {
        l = g_ascii_strtod(pieces[0].substr(0, pct).c_str(), nullptr) / 100.0;
    } else {
        l = g_ascii_strtod(pieces[0].c_str(), nullptr);
        if (l > 1.0) l /= 100.0;
    }
    const double c = g_ascii_strtod(pieces[1].c_str(), nullptr);
    const double h = g_ascii_strtod(pieces[2].c_str(), nullptr) * std::numbers::pi / 180.0;
    // "nan" and "inf" read as numbers; a colour cannot be made of them.
    if (!std::isfinite(l) || !std::isfinite(c) || !std::isfinite(h)) return std::nullopt;
    // Chroma and hue go from polar to rectangular form. The first matrix then gives cube roots of
    // cone responses, which are cubed before the second one turns them into linear red, green and
    // blue. The constants are those of the Oklab definition and belong together as a set.
    const double a = c * std::cos(h);
    const double b = c * std::sin(h);
    const double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = l - 0.0894841775 * a - 1.291485548 * b;
    const double lc = l_ * l_ * l_;
    const double mc = m_ * m_ * m_;
    const double sc = s_ * s_ * s_;
    return Rgb{srgb_channel(4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc),
               srgb_channel(-1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc),
               srgb_channel(-0.0041960863 * lc - 0.7034186147 * mc + 1.707614701 * sc)};
}

// Command and voice-edit sessions have fixed colours that override AccentColor. Otherwise that
// text is tried as hexadecimal, then as oklch, and one that fits neither gets the default.
Rgb effective_accent(const ChipPlugin* cp) {
    if (is_command(cp)) return kCommandViolet;
    if (prop_string(cp, "SessionKind", "dictation") == "voice_edit") return kVoiceEditBlue;
    const std::string accent = prop_string(cp, "AccentColor", "");
    if (accent.empty()) return kDefaultAccent;
    if (auto hex = hex_accent(accent)) return *hex;
    if (auto ok = oklch_accent(accent)) return *ok;
    return kDefaultAccent;
}

// ---- CSS ------------------------------------------------------------------------

void attach_css(GtkWidget* widget) {
    // One provider per widget, kept as the widget's data: the creation reference passes to the
    // widget and is dropped with it. load_css finds the provider by the key and replaces its
    // rules, so they do not pile up over many renders.
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(widget), kCssKey, provider, g_object_unref);
}

void load_css(GtkWidget* widget, const std::string& css) {
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), kCssKey));
    if (provider != nullptr) gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

void set_label_color(GtkWidget* label, bool colored, Rgb c) {
    if (!colored) {
        load_css(label, std::string("label { color: ") + kDefaultLabelColor + "; }");
        return;
    }
    // Whole numbers keep the text free of decimal points, which a locale could turn into commas;
    // channels within 0 to 1 give three digits at most.
    char css[96];
    std::snprintf(css, sizeof css, "label { color: rgb(%d, %d, %d); }",
                  static_cast<int>(std::lround(c.r * 255)),
                  static_cast<int>(std::lround(c.g * 255)),
                  static_cast<int>(std::lround(c.b * 255)));
    load_css(label, css);
}

// Tells whether a busy colour is the plain one, in which case the label gets its default colour
// instead of a literal white.
bool is_white(Rgb c) {
    return c.r >= 0.99 && c.g >= 0.99 && c.b >= 0.99;
}

// ---- render and tick ------------------------------------------------------------------

int round_px(double v) {
    return static_cast<int>(std::lround(v));
}

// Sizes the dash and the wave area from PillScale. The fixed sizes equal the formula at its limits
// (1.5 gives 24, 28 and 5; 0.75 gives 12, 14 and 2), so the size grows without a jump and is then
// held. At 1.0 the result is the default 16, 18 and 3.
void apply_sizes(ChipPlugin* cp, bool busy) {
    int base = 16, dash_w = 18, dash_h = 3;
    const auto scale = prop_double(cp, "PillScale");
    // A scale that is no number keeps the default size like a missing one.
    if (cp->online == 1 && scale && std::isfinite(*scale)) {
        if (*scale > 1.5) {
            base = 24, dash_w = 28, dash_h = 5;
        } else if (*scale < 0.75) {
            base = 12, dash_w = 14, dash_h = 2;
        } else {
            base = std::max(round_px(16 * *scale), 10);
            dash_h = std::max(round_px(0.2 * base), 2);
            dash_w = round_px(1.15 * base);
        }
    }
    gtk_widget_set_size_request(cp->dash_area, dash_w, dash_h);
    // The ring needs a square, the waveform more width: a base of 16 gives 16 by 16 for the ring
    // and 38 by 26 for the wave.
    if (busy)
        gtk_widget_set_size_request(cp->bars_area, base, base);
    else
        gtk_widget_set_size_request(cp->bars_area, std::max(round_px(2.4 * base), 28),
                                    std::max(round_px(1.6 * base), 12));
}

std::string success_text(const ChipPlugin* cp, const std::string& state) {
    if (state == "ClipboardFallback") return "Copied — paste";
    const std::string word = cached_true(cp, "Copied") ? "Copied" : "Inserted";
    const guint32 n = prop_u32(cp, "WordCount").value_or(0);
    if (n == 0) return word;
    if (n == 1) return word + " 1 word";
    return word + " " + std::to_string(n) + " words";
}

// Brings the whole chip in line with the cached properties. It can run before there is a proxy,
// since missing values have fallbacks. The optional parts are hidden first and a branch shows only
// what it needs, so nothing of an earlier state is left over.
void render(ChipPlugin* cp) {
    const std::string state = state_of(cp);
    const bool busy = is_busy_state(state);
    apply_sizes(cp, busy);

    load_css(cp->box,
             std::string("box { background-color: rgba(23, 21, 15, 0.88); "
                         "border-radius: 999px; border: 1px solid ") +
                 (is_command(cp) ? "rgba(167, 139, 250, 0.38)" : "rgba(255, 255, 255, 0.14)") +
                 "; padding: 2px 10px; margin: 2px 0; }");
    const bool dictation_off = cp->online == 1 && cached_false(cp, "DictationEnabled");

    gtk_widget_hide(cp->dash_area);
    gtk_widget_hide(cp->status_icon);
    gtk_widget_hide(cp->bars_area);
    gtk_widget_hide(cp->stop_icon);
    // Stays an empty rule unless a branch sets one; loading it clears the colour of an earlier
    // success or error icon.
    std::string icon_css = "image { }";
    auto* label = GTK_LABEL(cp->label);
    auto set_icon = [cp](const char* name) {
        gtk_image_set_from_icon_name(GTK_IMAGE(cp->status_icon), name, GTK_ICON_SIZE_MENU);
        gtk_widget_show(cp->status_icon);
    };

    if (is_recording_state(state)) {
        gtk_label_set_text(label, recording_text(cp).c_str());
        gtk_widget_show(cp->bars_area);
        gtk_widget_show(cp->stop_icon);
        set_label_color(cp->label, is_command(cp), kCommandViolet);
    } else if (busy) {
        // This call also updates `busy_color`, so it has to come before the label colour is set
        // and the ring is drawn.
        gtk_label_set_text(label, processing_chip_text(cp, cp->busy_color).c_str());
        gtk_widget_show(cp->bars_area);
        set_label_color(cp->label, !is_white(cp->busy_color), cp->busy_color);
    } else if (state == "CommandReview") {
        gtk_label_set_text(label, "✦ Answer ready · Review");
        set_label_color(cp->label, true, kCommandViolet);
    } else if (state == "Success" || state == "ClipboardFallback") {
        gtk_label_set_text(label, success_text(cp, state).c_str());
        set_icon("emblem-ok-symbolic");
        icon_css = "image { color: rgb(78, 190, 125); }";
        set_label_color(cp->label, false, kWhite);
    } else if (state == "Error" || state == "NeedsFix") {
        std::string text = prop_string(cp, "ErrorMessage", "");
        if (text.empty()) text = prop_string(cp, "StatusMessage", "");
        if (text.empty()) text = "Error";
        gtk_label_set_text(label, text.c_str());
        set_icon("dialog-warning-symbolic");
        icon_css = "image { color: rgb(224, 97, 92); }";
        set_label_color(cp->label, false, kWhite);
    } else if (cp->online == 1) {
        const std::string text = state == "Starting" ? std::string("Starting microphone")
                                                     : prop_string(cp, "ModeName", "");
        gtk_label_set_text(label, text.c_str());
        gtk_widget_show(cp->dash_area);
        set_label_color(cp->label, false, kWhite);
    } else {
        gtk_label_set_text(label, "Orvel offline");
        set_icon("orvel-voice");
        set_label_color(cp->label, false, kWhite);
    }
    gtk_widget_show(cp->label);

    gtk_widget_set_opacity(cp->box, dictation_off ? 0.55 : 1.0);
    load_css(cp->status_icon, icon_css);
    const std::string tooltip = std::string("Orvel — ") + state_label(cp);
    gtk_widget_set_tooltip_text(cp->button, tooltip.c_str());
    gtk_widget_queue_draw(cp->bars_area);
    gtk_widget_queue_draw(cp->dash_area);
}

// Advances the animation by one step; returning TRUE keeps the timer until sync_recording_clock or
// on_free_data removes it. It also renews the label, because the recording clock moves on without
// a property change to announce it.
gboolean on_tick(gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    // In radians: at 16 ms a step this is about 5.4 a second, so the ring goes round in a little
    // over a second.
    cp->phase += 0.087;
    double target = 0.0;
    if (auto level = prop_double(cp, "Level"); level && !std::isnan(*level))
        target = std::clamp(*level, 0.0, 1.0);
    // Closes 22 percent of the gap per tick: from 0 towards 1 it goes 0.22, 0.39, 0.53. With a
    // missing level or NaN the target is 0 and the wave dies down.
    cp->level += (target - cp->level) * 0.22;
    const std::string state = state_of(cp);
    if (is_recording_state(state)) {
        gtk_label_set_text(GTK_LABEL(cp->label), recording_text(cp).c_str());
    } else if (is_busy_state(state)) {
        gtk_label_set_text(GTK_LABEL(cp->label), processing_chip_text(cp, cp->busy_color).c_str());
        set_label_color(cp->label, !is_white(cp->busy_color), cp->busy_color);
    }
    gtk_widget_queue_draw(cp->bars_area);
    return TRUE;
}

// Starts or stops the tick and the recording clock to fit the state. It can be called repeatedly:
// a running timer and a set start time are kept. Going from Listening to Recording therefore does
// not restart the clock, while a busy state resets it but leaves the tick going for the ring.
void sync_recording_clock(ChipPlugin* cp) {
    const std::string state = state_of(cp);
    if (is_animated_state(state)) {
        if (is_recording_state(state)) {
            if (cp->record_start_us == 0) cp->record_start_us = g_get_monotonic_time();
        } else {
            cp->record_start_us = 0;
        }
        if (cp->tick_id == 0) cp->tick_id = g_timeout_add(kTickMs, on_tick, cp);
        return;
    }
    cp->record_start_us = 0;
    if (cp->tick_id != 0) {
        g_source_remove(cp->tick_id);
        cp->tick_id = 0;
    }
}

// ---- drawings -------------------------------------------------------------------------

void ribbon_path(cairo_t* cr, double w, double h, double level, double phase) {
    const auto points = orvel::panel::ribbon_points(w, h, level, phase);
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
}

gboolean on_draw_dash(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* cp = static_cast<const ChipPlugin*>(data);
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    // The radius is half the height, for round ends, but no more than half the width, or the arcs
    // would cross: 18 by 3 gives 1.5.
    double r = std::max(h / 2, 0.5);
    if (2 * r > w) r = w / 2;
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, r, r, -pi / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, pi / 2);
    cairo_arc(cr, r, h - r, r, pi / 2, pi);
    cairo_arc(cr, r, r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    const Rgb accent = effective_accent(cp);
    cairo_set_source_rgb(cr, accent.r, accent.g, accent.b);
    cairo_fill(cr);
    return TRUE;
}

void draw_ring(const ChipPlugin* cp, cairo_t* cr, double w, double h) {
    // Half the shorter side, less a margin that keeps the stroke inside: 16 by 16 gives a radius
    // of 5.85, and the stroke takes its minimum of 1.75 because 0.28 of the radius is only 1.64.
    const double base = w < h ? w / 2 : h / 2;
    const double radius = (base - 1.5) * 0.9;
    const double width = std::max(1.75, 0.28 * radius);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgba(cr, cp->busy_color.r, cp->busy_color.g, cp->busy_color.b, 0.92);
    cairo_new_path(cr);
    for (int i = 0; i <= 48; ++i) {
        // The 49 points cover three quarters of a turn; the gap makes the turning visible, and the
        // phase moves the start.
        const double theta = i / 48.0 * (3 * std::numbers::pi / 2) + cp->phase;
        const double x = w / 2 + radius * std::cos(theta);
        const double y = h / 2 + radius * std::sin(theta);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void draw_waveform(const ChipPlugin* cp, cairo_t* cr, double w, double h) {
    namespace wave = orvel::panel;
    const double level = wave::clamp_level<double>(cp->level);
    const Rgb c = effective_accent(cp);
    switch (wave::wave_style_from(prop_string(cp, "WaveformStyle", "Aurora"))) {
        case wave::WaveStyle::Bars: {
            constexpr double pi = std::numbers::pi;
            cairo_set_source_rgba(cr, c.r, c.g, c.b, 1.0);
            for (const auto& bar : wave::wave_bars(w, h, level, cp->phase)) {
                const double x = bar.x, y = bar.y, bw = bar.width, bh = bar.height, r = bar.radius;
                cairo_new_sub_path(cr);
                cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
                cairo_arc(cr, x + bw - r, y + r, r, 3 * pi / 2, 2 * pi);
                cairo_arc(cr, x + bw - r, y + bh - r, r, 0, pi / 2);
                cairo_arc(cr, x + r, y + bh - r, r, pi / 2, pi);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
            break;
        }
        case wave::WaveStyle::Line: {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, 1.0);
            cairo_set_line_width(cr, wave::wave_line_width(h));
            const auto points = wave::wave_line(w, h, level, cp->phase);
            cairo_move_to(cr, points[0].x, points[0].y);
            for (std::size_t i = 1; i < points.size(); ++i)
                cairo_line_to(cr, points[i].x, points[i].y);
            cairo_stroke(cr);
            break;
        }
        case wave::WaveStyle::Ribbon: {
            // Painted back to front: a glow whose phase is shifted by a fixed lead, then the body
            // and its outline. The body is filled with cairo_fill_preserve so the same path is
            // still there for the outline stroke.
            const auto strokes = wave::ribbon_strokes(h, level);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, strokes.glow_alpha);
            ribbon_path(cr, w, h, level, cp->phase + wave::kRibbonGlowLead<double>);
            cairo_set_line_width(cr, strokes.glow_width);
            cairo_stroke(cr);
            ribbon_path(cr, w, h, level, cp->phase);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, strokes.body_alpha);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, strokes.outline_alpha);
            cairo_set_line_width(cr, strokes.outline_width);
            cairo_stroke(cr);
            break;
        }
    }
}

gboolean on_draw_bars(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* cp = static_cast<const ChipPlugin*>(data);
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    if (is_busy_state(state_of(cp)))
        draw_ring(cp, cr, w, h);
    else
        draw_waveform(cp, cr, w, h);
    return TRUE;
}

// ---- menu -------------------------------------------------------------------------------

GtkWidget* append_item(GtkWidget* menu, const std::string& text, GCallback on_activate = nullptr,
                       ChipPlugin* cp = nullptr) {
    // Without a handler the item is greyed and serves as a heading or note. A handler gets `cp` as
    // its data, so the menu must be destroyed before the record is freed.
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    if (on_activate != nullptr)
        g_signal_connect(item, "activate", on_activate, cp);
    else
        gtk_widget_set_sensitive(item, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void append_separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// For long text such as an answer, which would otherwise stretch the menu: it wraps at about 44
// characters and cannot be chosen.
void add_wrapped_item(GtkWidget* menu, const std::string& text) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 44);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_container_add(GTK_CONTAINER(item), label);
    gtk_widget_set_sensitive(item, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// Makes a menu handler that sends one call without arguments. The default flags forbid auto-start,
// so a click in a menu left open after the service quit does not bring it back.
#define ORVEL_MENU_CALL(handler, method)                            \
    void handler(GtkMenuItem*, gpointer data) {                     \
        call_service(static_cast<const ChipPlugin*>(data), method); \
    }
ORVEL_MENU_CALL(on_menu_start, "ToggleRecording")
ORVEL_MENU_CALL(on_menu_cancel, "Cancel")
ORVEL_MENU_CALL(on_menu_accept_cmd, "AcceptCommandReview")
ORVEL_MENU_CALL(on_menu_copy_cmd, "CopyCommandReview")
ORVEL_MENU_CALL(on_menu_dismiss_cmd, "DismissCommandReview")
ORVEL_MENU_CALL(on_menu_retry_inject, "RetryPendingInjection")
ORVEL_MENU_CALL(on_menu_copy, "CopyLastTranscription")
ORVEL_MENU_CALL(on_menu_toggle_dictation, "ToggleDictation")
ORVEL_MENU_CALL(on_menu_retranscribe, "RetranscribeLast")
ORVEL_MENU_CALL(on_menu_quit, "Quit")
#undef ORVEL_MENU_CALL

void on_menu_health_fix(GtkMenuItem*, gpointer data) {
    // Unlike the handlers above, this call may start the service if it has gone in the meantime.
    call_service(static_cast<const ChipPlugin*>(data), "OpenHealthFix", nullptr,
                 G_DBUS_CALL_FLAGS_NONE);
}

void on_menu_mode(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kModeIdKey));
    if (id == nullptr) return;
    call_service(static_cast<const ChipPlugin*>(data), "SetActiveMode", g_variant_new("(s)", id));
}

void on_menu_open(GtkMenuItem*, gpointer data) {
    const auto* cp = static_cast<const ChipPlugin*>(data);
    if (cp->proxy != nullptr && cp->online == 1) {
        call_service(cp, "OpenMainWindow", nullptr, G_DBUS_CALL_FLAGS_NONE);
        return;
    }
    // Sent to the well-known name with auto-start allowed, so the bus starts
    // the main program through its activation file.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "OpenMainWindow", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    release_after_flush(bus);
}

// "✦ name  →  target" or "✦ name", and the quoted instruction.
void add_command_titles(ChipPlugin* cp, GtkWidget* menu) {
    std::string name = trimmed(prop_string(cp, "CommandName", ""));
    if (name.empty()) name = "Command";
    const std::string target = trimmed(prop_string(cp, "CommandTargetApp", ""));
    append_item(menu, target.empty() ? "✦ " + name : "✦ " + name + "  →  " + target);
    const std::string instruction = trimmed(prop_string(cp, "CommandInstruction", ""));
    if (!instruction.empty()) add_wrapped_item(menu, "“" + instruction + "”");
}

// Builds the menu anew for the current state and replaces the last one; popup_menu calls this
// before a showing, and an open menu does not follow later changes. From the top come the status
// lines, the actions of the state, recording, the modes and the general items.
void build_menu(ChipPlugin* cp) {
    if (cp->menu != nullptr) gtk_widget_destroy(cp->menu);
    cp->menu = gtk_menu_new();
    GtkWidget* menu = cp->menu;
    // Registering tells the panel about the menu, so that an auto-hiding panel stays in view while
    // it is open.
    xfce_panel_plugin_register_menu(cp->plugin, GTK_MENU(menu));
    const bool online = cp->online == 1;
    const std::string state = state_of(cp);
    const auto dictation = prop_bool(cp, "DictationEnabled");

    append_item(menu, state_label(cp));
    if (const std::string mode = prop_string(cp, "ModeName", ""); online && !mode.empty())
        append_item(menu, mode);

    if (state == "CommandProgress") {
        append_separator(menu);
        add_command_titles(cp, menu);
        const std::string stage = trimmed(prop_string(cp, "CommandStage", ""));
        append_item(menu, stage.empty() ? std::string("Running command…") : stage);
        append_item(menu, "Cancel", G_CALLBACK(on_menu_cancel), cp);
    } else if (state == "CommandReview") {
        append_separator(menu);
        add_command_titles(cp, menu);
        const std::string answer = trimmed(prop_string(cp, "CommandResultText", ""));
        if (!answer.empty()) add_wrapped_item(menu, answer);
        const std::string target = trimmed(prop_string(cp, "CommandTargetApp", ""));
        append_item(menu, target.empty() ? std::string("Insert") : "Insert into " + target,
                    G_CALLBACK(on_menu_accept_cmd), cp);
        append_item(menu, "Copy answer", G_CALLBACK(on_menu_copy_cmd), cp);
        append_item(menu, "Dismiss", G_CALLBACK(on_menu_dismiss_cmd), cp);
        append_item(menu, "Hold shortcut to refine with your voice");
    } else if (state == "ClipboardFallback") {
        append_separator(menu);
        append_item(menu, "Paste now", G_CALLBACK(on_menu_retry_inject), cp);
        append_item(menu, "Dismiss", G_CALLBACK(on_menu_cancel), cp);
    } else if (state == "Error" && cached_true(cp, "CanRetranscribe")) {
        append_separator(menu);
        append_item(menu, "Retry transcription", G_CALLBACK(on_menu_retranscribe), cp);
    } else if (state == "NeedsFix") {
        append_separator(menu);
        append_item(menu, "Fix in Orvel", G_CALLBACK(on_menu_health_fix), cp);
    }

    // A running command already has its Cancel above, so only these two states get one here.
    // Recording is offered in the other online states except a review, unless dictation is known
    // to be off; an unknown setting counts as on.
    if (state == "Processing" || state == "Cancelling") {
        append_separator(menu);
        append_item(menu, "Cancel", G_CALLBACK(on_menu_cancel), cp);
    } else if (state != "CommandProgress" && online && state != "CommandReview" &&
               dictation.value_or(true)) {
        append_separator(menu);
        append_item(menu, "Start recording", G_CALLBACK(on_menu_start), cp);
    }

    if (online && cp->modes != nullptr && g_variant_n_children(cp->modes) > 0) {
        append_separator(menu);
        append_item(menu, "Modes");
        const std::string active = prop_string(cp, "ModeId", "");
        GVariantIter iter;
        g_variant_iter_init(&iter, cp->modes);
        const char *id = nullptr, *name = nullptr, *accent = nullptr;
        // The "&s" strings are borrowed from `modes`, which a new reply may replace while the menu
        // is open. That is why the item gets its own copy of the id, freed along with the item.
        while (g_variant_iter_next(&iter, "(&s&s&s)", &id, &name, &accent)) {
            GtkWidget* item = gtk_check_menu_item_new_with_label(name);
            gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active == id);
            g_object_set_data_full(G_OBJECT(item), kModeIdKey, g_strdup(id), g_free);
            // Connected after the mark is set, so marking sends nothing.
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_mode), cp);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
    }

    append_separator(menu);
    if (!online) {
        append_item(menu, "Open Orvel", G_CALLBACK(on_menu_open), cp);
    } else {
        append_item(menu, dictation.value_or(true) ? "Turn dictation off" : "Turn dictation on",
                    G_CALLBACK(on_menu_toggle_dictation), cp);
        if (is_busy_state(state)) {
            append_item(menu, "Open Orvel", G_CALLBACK(on_menu_open), cp);
        } else {
            append_item(menu, "Copy last transcription", G_CALLBACK(on_menu_copy), cp);
            if (cached_true(cp, "CanRetranscribe") && state != "CommandReview")
                append_item(menu, "Transcribe again", G_CALLBACK(on_menu_retranscribe), cp);
            append_item(menu, "Open Orvel", G_CALLBACK(on_menu_open), cp);
            append_item(menu, "Quit Orvel", G_CALLBACK(on_menu_quit), cp);
        }
    }
    gtk_widget_show_all(menu);
}

void popup_menu(ChipPlugin* cp) {
    build_menu(cp);
    gtk_menu_popup_at_widget(GTK_MENU(cp->menu), cp->button, GDK_GRAVITY_SOUTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
}

void on_clicked(GtkButton*, gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    if (is_recording_state(state_of(cp))) {
        call_service(cp, "StopRecording");
        return;
    }
    popup_menu(cp);
}

// ---- proxy and panel signals ---------------------------------------------------------------

void on_name_owner(GObject*, GParamSpec*, gpointer data) {
    // Runs when the service appears or goes, and once by hand from on_proxy_ready, because a
    // service already running causes no change signal. `online` has to be set before the rest, as
    // the property cache, the clock and render depend on it. When the service goes its mode list
    // goes too, and a new owner is asked for a fresh one.
    auto* cp = static_cast<ChipPlugin*>(data);
    char* owner = g_dbus_proxy_get_name_owner(cp->proxy);
    cp->online = owner != nullptr ? 1 : 0;
    g_free(owner);
    if (cp->online == 1) {
        call_service(cp, "Attach");
        call_service(cp, "MenuReady");
        request_modes(cp);
    } else if (cp->modes != nullptr) {
        g_variant_unref(cp->modes);
        cp->modes = nullptr;
    }
    sync_recording_clock(cp);
    render(cp);
}

gboolean on_popup_due(gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    // Cleared first, since G_SOURCE_REMOVE ends this source and its id must not be passed to
    // g_source_remove later. The state is tested again because the answer may have been dismissed
    // during the wait.
    cp->popup_id = 0;
    if (state_of(cp) == "CommandReview") popup_menu(cp);
    return G_SOURCE_REMOVE;
}

// (Re)starts the settle time of a ready answer's popup.
void schedule_popup(ChipPlugin* cp) {
    // A further property pushes the moment back: State at 0 ms and the answer at 30 ms open the
    // menu at 70 ms.
    if (cp->popup_id != 0) g_source_remove(cp->popup_id);
    cp->popup_id = g_timeout_add(kPopupSettleMs, on_popup_due, cp);
}

// The proxy has already put the new values into its cache when this signal comes, so `changed`
// only serves to see which names are in it; the values themselves are read through the prop_
// functions.
void on_properties_changed(GDBusProxy*, GVariant* changed, const gchar* const*, gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    GVariantDict dict;
    g_variant_dict_init(&dict, changed);
    if (g_variant_dict_contains(&dict, "ModeId") && cp->online == 1) request_modes(cp);
    if (g_variant_dict_contains(&dict, "State")) {
        sync_recording_clock(cp);
        // The answer, its target and its command follow the State: the menu
        // that opens by itself is built once they are in, not before.
        if (state_of(cp) == "CommandReview") schedule_popup(cp);
    } else if (cp->popup_id != 0) {
        schedule_popup(cp);
    }
    g_variant_dict_clear(&dict);
    render(cp);
}

void on_proxy_ready(GObject*, GAsyncResult* result, gpointer token) {
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    ChipPlugin* cp = redeem_token(token);
    if (cp == nullptr) {
        // Our own teardown came first: nothing to keep and nothing to say.
        g_clear_error(&error);
        if (proxy != nullptr) g_object_unref(proxy);
        return;
    }
    // Reached only on a real failure, as a cancelled creation has returned above. The chip then
    // stays in its offline look.
    if (proxy == nullptr) {
        g_warning("orvel-panel-xfce: proxy failed: %s",
                  error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    cp->proxy = proxy;
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(on_properties_changed), cp);
    g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(on_name_owner), cp);
    on_name_owner(nullptr, nullptr, cp);
}

// Sets the icon from the height of one row: 48 pixels in 2 rows give 24, less 8 is 16. A row below
// 20 counts as 20, so the icon has at least 12 pixels. The guards keep a row count of 0 out of the
// division and a negative size from wrapping when made unsigned.
gboolean on_size_changed(XfcePanelPlugin* plugin, gint size, gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    const guint rows = std::max(xfce_panel_plugin_get_nrows(plugin), 1u);
    const gint per_row = static_cast<gint>(static_cast<guint>(std::max(size, 0)) / rows);
    gtk_image_set_pixel_size(GTK_IMAGE(cp->status_icon), std::max(per_row, 20) - 8);
    render(cp);
    return TRUE;
}

void on_orientation_changed(XfcePanelPlugin*, GtkOrientation, gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(cp->box), GTK_ORIENTATION_HORIZONTAL);
    render(cp);
}

// The order matters: timers stop first, then the cancel marks pending calls so their completions
// leave the record alone, and Detach is sent while the proxy is still held. The record is deleted
// only after its handlers are disconnected and its menu is gone.
void on_free_data(XfcePanelPlugin*, gpointer data) {
    auto* cp = static_cast<ChipPlugin*>(data);
    if (cp->tick_id != 0) g_source_remove(cp->tick_id);
    if (cp->popup_id != 0) g_source_remove(cp->popup_id);
    g_cancellable_cancel(cp->cancellable);
    if (cp->proxy != nullptr) {
        if (cp->online == 1) call_service(cp, "Detach");
        g_signal_handlers_disconnect_by_data(cp->proxy, cp);
        // The extra reference is for release_after_flush, which drops it once Detach is out; the
        // proxy's own reference goes with the proxy.
        release_after_flush(
            G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(cp->proxy))));
        g_object_unref(cp->proxy);
    }
    if (cp->modes != nullptr) g_variant_unref(cp->modes);
    if (cp->menu != nullptr) gtk_widget_destroy(cp->menu);
    g_object_unref(cp->cancellable);
    // The widgets outlive this call by a moment (the panel destroys them
    // next): nothing of theirs may reach the record after it is freed.
    for (gpointer emitter :
         {static_cast<gpointer>(cp->plugin), static_cast<gpointer>(cp->button),
          static_cast<gpointer>(cp->dash_area), static_cast<gpointer>(cp->bars_area)})
        g_signal_handlers_disconnect_by_data(emitter, cp);
    delete cp;
}

// ---- building an instance ---------------------------------------------------------------------

GtkWidget* pack_hidden(ChipPlugin* cp, GtkWidget* widget) {
    // Keeps gtk_widget_show_all in construct from revealing the part; render alone decides which
    // parts are shown.
    gtk_widget_set_no_show_all(widget, TRUE);
    gtk_box_pack_start(GTK_BOX(cp->box), widget, FALSE, FALSE, 0);
    return widget;
}

GtkWidget* drawing_area(ChipPlugin* cp, GCallback on_draw) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    g_signal_connect(area, "draw", on_draw, cp);
    return area;
}

// Builds the widgets, renders the offline look once and then asks for the proxy without waiting,
// so the panel is not held up by the bus. The widget pointers must be set before the render call,
// which touches them.
void construct(XfcePanelPlugin* plugin) {
    auto* cp = new ChipPlugin{};
    cp->plugin = plugin;
    cp->busy_color = kWhite;
    cp->cancellable = g_cancellable_new();
    g_object_set_data(G_OBJECT(cp->cancellable), kRecordKey, cp);

    cp->button = xfce_panel_create_button();
    gtk_widget_set_tooltip_text(cp->button, "Orvel Dictation");
    cp->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    attach_css(cp->box);
    gtk_container_add(GTK_CONTAINER(cp->button), cp->box);

    cp->dash_area = pack_hidden(cp, drawing_area(cp, G_CALLBACK(on_draw_dash)));
    cp->status_icon = gtk_image_new_from_icon_name("emblem-ok-symbolic", GTK_ICON_SIZE_MENU);
    attach_css(cp->status_icon);
    pack_hidden(cp, cp->status_icon);
    cp->bars_area = pack_hidden(cp, drawing_area(cp, G_CALLBACK(on_draw_bars)));
    cp->label = gtk_label_new("");
    attach_css(cp->label);
    pack_hidden(cp, cp->label);
    cp->stop_icon =
        gtk_image_new_from_icon_name("media-playback-stop-symbolic", GTK_ICON_SIZE_MENU);
    gtk_image_set_pixel_size(GTK_IMAGE(cp->stop_icon), 12);
    pack_hidden(cp, cp->stop_icon);

    g_signal_connect(cp->button, "clicked", G_CALLBACK(on_clicked), cp);
    gtk_container_add(GTK_CONTAINER(plugin), cp->button);
    xfce_panel_plugin_add_action_widget(plugin, cp->button);
    gtk_widget_show_all(cp->button);

    g_signal_connect(plugin, "size-changed", G_CALLBACK(on_size_changed), cp);
    g_signal_connect(plugin, "orientation-changed", G_CALLBACK(on_orientation_changed), cp);
    g_signal_connect(plugin, "free-data", G_CALLBACK(on_free_data), cp);

    render(cp);

    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                             kBusName, kObjectPath, kInterface, cp->cancellable, on_proxy_ready,
                             pending_token(cp));
}

// Builds the chip at the first realize only: the handler removes itself before construct, or a
// second realize would add a second button and record.
void xfce_panel_module_realize(XfcePanelPlugin* xpp) {
    if (!XFCE_IS_PANEL_PLUGIN(xpp)) {
        g_return_if_fail_warning(nullptr, "xfce_panel_module_realize",
                                 "XFCE_IS_PANEL_PLUGIN (xpp)");
        return;
    }
    g_signal_handlers_disconnect_by_func(
        G_OBJECT(xpp), reinterpret_cast<gpointer>(xfce_panel_module_realize), nullptr);
    construct(xpp);
}

}  // namespace

// The panel's entry point: the library's only exported symbol. The
// libxfce4panel registration macro is C only (it assigns g_object_new's
// untyped result), so its two functions are spelled out here.
extern "C" G_MODULE_EXPORT XfcePanelPlugin* xfce_panel_module_construct(
    const gchar* xpp_name, gint xpp_unique_id, const gchar* xpp_display_name,
    const gchar* xpp_comment, gchar** xpp_arguments, GdkScreen* xpp_screen) {
    // Bad arguments are reported as GLib warnings and give nullptr, so no plug-in object is made
    // from them.
    if (!GDK_IS_SCREEN(xpp_screen)) {
        g_return_if_fail_warning(nullptr, "xfce_panel_module_construct",
                                 "GDK_IS_SCREEN (xpp_screen)");
        return nullptr;
    }
    if (!(xpp_name != nullptr && xpp_unique_id != -1)) {
        g_return_if_fail_warning(nullptr, "xfce_panel_module_construct",
                                 "xpp_name != NULL && xpp_unique_id != -1");
        return nullptr;
    }
    auto* xpp = XFCE_PANEL_PLUGIN(g_object_new(
        XFCE_TYPE_PANEL_PLUGIN, "name", xpp_name, "unique-id", xpp_unique_id, "display-name",
        xpp_display_name, "comment", xpp_comment, "arguments", xpp_arguments, nullptr));
    // The chip is not built here but once the object is realized, after the widget's own realize
    // handling has run.
    g_signal_connect_after(G_OBJECT(xpp), "realize", G_CALLBACK(xfce_panel_module_realize),
                           nullptr);
    return xpp;
}
