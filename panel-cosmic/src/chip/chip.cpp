/*
 * Turns the service's snapshot and the panel's sizes into the element tree of the chip. chip_view
 * picks one branch by State, fills a row from the text, colour and size helpers, and wraps it in
 * the styled container. The helpers keep no state: time, phase and level arrive in ChipInput, so
 * the same input gives the same content. The drawings are small program objects handed to a
 * Canvas, which paint later at the size set here.
 */
#include "chip/chip.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include "chip/drawings.hpp"
#include "chip/styles.hpp"
#include "common/text.hpp"
#include "panel_bus/accent.hpp"

namespace orvel::panel_cosmic::chip {
namespace {

using toolkit::rgb8;
using toolkit::Rgba;

constexpr Rgba kViolet = rgb8(167, 139, 250);
constexpr Rgba kBlue = rgb8(56, 189, 248);
constexpr Rgba kRed = rgb8(224, 97, 92);
constexpr Rgba kAmber = rgb8(208, 153, 69);
constexpr Rgba kGreen = rgb8(78, 190, 125);
constexpr Rgba kWhite = rgb8(255, 255, 255, 0.92f);
// Used when the service's accent does not yield three readable hex pairs.
constexpr Rgba kDefaultAccent{0.353f, 0.62f, 0.769f, 1.0f};

toolkit::Element text(std::string s) {
    return toolkit::Text{std::move(s), toolkit::TextKind::Applet};
}

// Takes the program by value, so the caller's copy stays as it was; the stored one learns the same
// width and height as the Canvas around it.
template <class Program>
toolkit::Element canvas(float w, float h, Program program) {
    program.width = w;
    program.height = h;
    return toolkit::Canvas{w, h, std::make_shared<Program>(std::move(program))};
}

// "Retry N/M" with N >= 2 names the attempt when the service says 0 or 1.
std::uint32_t shown_attempt(const bus::AppletSnapshot& s) {
    // An Attempt of 2 or more is taken as it stands. Otherwise "Retry 3/5" is cut to "3/5", then
    // to "3", and gives 3, while "Retry 1/5" and "Retry soon" give 1.
    std::uint32_t attempt = s.Attempt;
    if ((attempt == 0 || attempt == 1) && s.StatusMessage.starts_with("Retry ")) {
        std::string_view rest = std::string_view(s.StatusMessage).substr(6);
        rest = rest.substr(0, rest.find('/'));
        // std::from_chars does not accept a leading plus sign, so it is removed first.
        if (rest.starts_with('+')) rest.remove_prefix(1);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // The number must fill everything before the slash: "2x" stops early at the x and counts
        // as unread.
        const bool read = !rest.empty() && ec == std::errc{} && end == rest.data() + rest.size();
        attempt = read && n >= 2 ? n : 1;
    }
    return attempt;
}

// Appends two items, the ring in an S by S canvas and the tinted label. The seconds sit in an
// inner row with the label, so both take the container's colour and the closer spacing of 4.
void ring_with_text(toolkit::Elements& items, float S, Rgba color, float phase, std::string label,
                    std::optional<std::uint32_t> seconds) {
    ProcessingRing ring;
    ring.color = color;
    ring.phase = phase;
    toolkit::Row inner{{}, 4, true};
    inner.children.push_back(text(std::move(label)));
    if (seconds) inner.children.push_back(text(std::to_string(*seconds) + "s"));
    toolkit::Container tinted;
    tinted.child.push_back(std::move(inner));
    tinted.style = fixed_style(tinted_text_style(color));
    items.push_back(canvas(S, S, ring));
    items.push_back(std::move(tinted));
}

}  // namespace

bool is_recording_state(std::string_view state) {
    return state == "Recording" || state == "Listening";
}

// The two command states count by themselves, so the chip keeps its command look there even when
// SessionKind says something else.
bool is_command_session(const bus::AppletSnapshot& s) {
    return s.SessionKind == "command" || s.State == "CommandReview" || s.State == "CommandProgress";
}

// With S = 16 and a pill scale of 1, H is 25.6; a horizontal panel with a suggested height of 24
// caps it at 20. A scale of 3 is clamped to 1.5. The inner floor of 12 also holds for the cap, so
// a very low panel cannot push H below 12.
ChipMetrics chip_metrics(const toolkit::PanelInfo& panel, double pill_scale) {
    const float S = static_cast<float>(toolkit::suggested_sizes(panel).icon);
    const float k = static_cast<float>(std::clamp(pill_scale, 0.75, 1.5));
    float H = std::max(1.6f * S * k, 12.0f);
    if (panel.horizontal() && panel.suggested)
        H = std::min(H, std::max(panel.suggested->height - 4.0f, 12.0f));
    return {S, k, H};
}

// The session kind wins over the mode's accent: violet for commands, blue for voice edits.
// Otherwise "38bdf8" is read pair by pair as 56, 189, 248.
Rgba accent_color(const bus::AppletSnapshot& s) {
    if (is_command_session(s)) return kViolet;
    if (s.SessionKind == "voice_edit") return kBlue;
    const std::string hex = panel_bus::css_accent_to_srgb_hex(s.AccentColor);
    // A view into `hex`, which therefore has to stay alive until the parsing is done.
    std::string_view h = hex;
    while (h.starts_with('#')) h.remove_prefix(1);
    // Six characters guarantee that the three pairs lie within the text; whatever follows them is
    // ignored.
    if (h.size() >= 6) {
        int channels[3] = {0, 0, 0};
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            auto pair = h.substr(static_cast<std::size_t>(2 * i), 2);
            auto [end, ec] = std::from_chars(pair.data(), pair.data() + 2, channels[i], 16);
            // Parsing into a signed int lets a pair such as "-5" through as a number, hence the
            // check for negatives; the end check rejects pairs such as "5g".
            ok = ec == std::errc{} && end == pair.data() + 2 && channels[i] >= 0;
        }
        if (ok) return rgb8(channels[0], channels[1], channels[2]);
    }
    return kDefaultAccent;
}

// A status message that is not blank replaces the name altogether. After it come the command's
// name, the fixed "Edit", and the mode's name.
std::string capture_name(const bus::AppletSnapshot& s) {
    const auto status = text::trim(s.StatusMessage);
    if (!status.empty()) return std::string(status);
    if (s.SessionKind == "command")
        return "✦ " + (s.CommandName.empty() ? std::string("Command") : s.CommandName);
    if (s.SessionKind == "voice_edit") return "Edit";
    return s.ModeName;
}

// Minutes are not folded into hours: 75 seconds give "1:15" and 3605 seconds give "60:05".
std::string clock_text(std::optional<MonoTime> start, MonoTime now) {
    long long secs = 0;
    if (start && *start <= now)
        secs = std::chrono::duration_cast<std::chrono::seconds>(now - *start).count();
    const long long rest = secs % 60;
    return std::to_string(secs / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// The order sets the priority: a repeated attempt hides the slow notice, which in turn hides the
// session's own wording.
Tinted processing_text(const bus::AppletSnapshot& s) {
    const std::uint32_t attempt = shown_attempt(s);
    if (attempt > 1) return {"Trying again… (" + std::to_string(attempt) + ")", kRed};
    // Slow means half the expected time, but at least 8 seconds: an ExpectedSecs of 120 switches
    // at 60, one of 10 at 8 instead of 5.
    if (s.ElapsedSecs >= std::max<std::uint32_t>(s.ExpectedSecs / 2, 8))
        return {"Still working…", kAmber};
    if (s.SessionKind == "command") return {"✦ Thinking…", kViolet};
    if (s.SessionKind == "voice_edit") return {"Editing…", kWhite};
    return {"Transcribing…", kWhite};
}

// A count of 0 is left out, giving just "Inserted" or "Copied", and 1 takes the singular.
std::string success_text(const bus::AppletSnapshot& s) {
    std::string word = s.Copied ? "Copied" : "Inserted";
    if (s.WordCount == 0) return word;
    if (s.WordCount == 1) return word + " 1 word";
    return word + " " + std::to_string(s.WordCount) + " words";
}

// The State branches come before the online test, so a state such as "Recording" is drawn even
// when `online` is false. Only states without a branch of their own, "Hidden" and "Starting" among
// them, reach the pill or the offline icon. PillScale stretches the waveform and the pill; the
// ring, glyphs and icons keep the plain size S.
toolkit::Element chip_view(const ChipInput& in) {
    const auto& s = in.snapshot;
    const auto m = chip_metrics(in.panel, s.PillScale);
    const float S = m.icon, k = m.scale;
    const bool is_command = is_command_session(s);
    // Offline the chip is not dimmed, whatever the snapshot says about dictation.
    const bool dimmed = in.online && !s.DictationEnabled;

    toolkit::Row row{{}, 6, true};
    auto& items = row.children;
    if (is_recording_state(s.State)) {
        WaveformCanvas wave;
        wave.level = in.level;
        wave.color = accent_color(s);
        wave.phase = in.phase;
        wave.style = orvel::panel::wave_style_from(s.WaveformStyle);
        // With S = 16 and k = 1 the waveform is 38.4 wide; the floor of 28 takes over on small
        // icons.
        items.push_back(canvas(std::max(2.4f * S * k, 28.0f), m.wave_height, wave));
        if (s.SensitiveApp) items.push_back(text("🔒"));
        items.push_back(text(capture_name(s)));
        items.push_back(text(clock_text(in.record_start, in.now)));
        items.push_back(toolkit::Icon{"media-playback-stop-symbolic", S});
    } else if (s.State == "Processing") {
        const auto t = processing_text(s);
        std::optional<std::uint32_t> secs;
        // The counter appears from 2 seconds on, so short jobs show the label alone.
        if (s.ElapsedSecs >= 2) secs = s.ElapsedSecs;
        ring_with_text(items, S, t.color, in.phase, t.text, secs);
    } else if (s.State == "Cancelling") {
        ring_with_text(items, S, kWhite, in.phase, "Cancelling…", std::nullopt);
    } else if (s.State == "CommandProgress") {
        ring_with_text(
            items, S, kViolet, in.phase,
            "✦ " + (s.CommandStage.empty() ? std::string("Running command…") : s.CommandStage),
            std::nullopt);
    } else if (s.State == "CommandReview") {
        toolkit::Container answer;
        answer.child.push_back(text("✦ Answer ready · Review"));
        answer.style = fixed_style(command_text_style());
        items.push_back(std::move(answer));
    } else if (s.State == "Success" || s.State == "ClipboardFallback") {
        CheckGlyph check;
        check.color = kGreen;
        items.push_back(canvas(S, S, check));
        items.push_back(text(s.State == "Success" ? success_text(s) : "Copied — paste"));
    } else if (s.State == "Error" || s.State == "NeedsFix") {
        WarningGlyph warning;
        warning.color = kRed;
        items.push_back(canvas(S, S, warning));
        items.push_back(text(!s.ErrorMessage.empty()    ? s.ErrorMessage
                             : !s.StatusMessage.empty() ? s.StatusMessage
                                                        : "Error"));
    } else if (in.online) {
        const Rgba accent = accent_color(s);
        // S = 16 and k = 1 give a pill of 18.4 by 3.2; the floors keep it visible at small sizes.
        const float h = std::max(0.2f * S * k, 2.0f);
        toolkit::Container pill;
        pill.child.push_back(toolkit::Space{0, 0});
        pill.width = std::max(1.15f * S * k, 8.0f);
        pill.height = h;
        pill.style = fixed_style(
            accent_pill_style(accent.r, accent.g, accent.b, 1.0f, h, !s.DictationEnabled));
        items.push_back(std::move(pill));
        items.push_back(text(s.State == "Starting" ? "Starting microphone" : s.ModeName));
    } else {
        items.push_back(toolkit::Icon{"orvel-voice", S});
        items.push_back(text("Orvel offline"));
    }

    toolkit::Container chip;
    chip.child.push_back(std::move(row));
    chip.padding = toolkit::Padding::vh(3, 10);
    chip.style = fixed_style(chip_container_style(is_command, dimmed));
    return chip;
}

}  // namespace orvel::panel_cosmic::chip
