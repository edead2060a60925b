/*
 * Runs the helper programs of the panel tests and turns their line-based output into values the
 * tests can compare. Service commands and plug-in queries go out as single lines on a child's
 * stdin, and answers come back on its stdout, while stderr goes to a log that startup errors
 * quote. The monitor and the service host collect lines only when a caller asks, and keep all they
 * have seen, so waits and counts cover the whole life of the object. The harness instead answers
 * each command in order, with log lines mixed in between. The image helpers at the end read saved
 * drawings pixel by pixel.
 */
#include "xfce_world.hpp"

#include <cairo.h>
#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "test_paths.hpp"

namespace orvel::test {

using namespace std::chrono_literals;
using nlohmann::json;

std::filesystem::path plugin_library() {
    return std::filesystem::path(ORVEL_BINARY_DIR) / "panel-xfce" / "liborvel-panel-xfce.so";
}

std::filesystem::path service_host_program() {
    return std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-panel-service-host";
}

namespace {

std::filesystem::path harness_program() {
    return std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-xfce-harness";
}

// "key=value" up to the next space or ';' of a dbus-monitor header line.
std::string field(const std::string& line, const std::string& key) {
    // The leading space and the "=" make the key match a whole name only. In "...
    // interface=org.orvel.Voice1; member=Attach" the key "member" skips its 6 letters plus 2
    // characters and reads to the end of the line, as no space or semicolon follows.
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    const auto end = line.find_first_of(" ;", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Output (and input) through pipes, stderr into the log.
SpawnOptions piped(const std::filesystem::path& log, bool input) {
    SpawnOptions o;
    o.log = log;
    o.pipe_stdout = true;
    o.pipe_stdin = input;
    return o;
}

}  // namespace

// ---- monitor -------------------------------------------------------------------

CallMonitor::CallMonitor(const IsolatedEnv& env)
    : monitor_({"dbus-monitor", "--session", "type='method_call',path='/org/orvel/Voice1'"},
               piped(env.logs_dir() / "dbus-monitor.err", false)) {
    // Its own NameAcquired comes first, once it listens.
    if (!monitor_.read_line(20s)) throw std::runtime_error("dbus-monitor did not start");
}

// Only the first read waits; once a line has come, the rest is taken without waiting. A quiet bus
// therefore costs one wait, and a burst is read in one go.
void CallMonitor::drain(std::chrono::milliseconds wait) {
    while (auto line = monitor_.read_line(wait)) {
        wait = 0ms;
        // dbus-monitor prints the arguments of a call on lines of their own, which are skipped
        // here.
        if (!line->starts_with("method call ")) continue;
        seen_.push_back(
            {field(*line, "sender"), field(*line, "interface"), field(*line, "member")});
    }
}

std::vector<SeenCall> CallMonitor::calls(const std::string& member) {
    drain(0ms);
    std::vector<SeenCall> out;
    for (const auto& c : seen_)
        if (member.empty() || c.member == member) out.push_back(c);
    return out;
}

std::vector<std::string> CallMonitor::members() {
    std::vector<std::string> out;
    // Calls to other interfaces on the same object path, such as the standard D-Bus properties
    // interface, are left out, so tests can compare the exact sequence of the service's own
    // methods.
    for (const auto& c : calls())
        if (c.interface == "org.orvel.Voice1") out.push_back(c.member);
    return out;
}

// Counts from the start of the monitor, not from this call, and is content with more than n. The
// 20 ms drain does the real pausing, so the poll interval can be tiny.
bool CallMonitor::wait_count(const std::string& member, std::size_t n,
                             std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            drain(20ms);
            return calls(member).size() >= n;
        },
        timeout, 1ms);
}

// ---- service -------------------------------------------------------------------

ServiceHost::ServiceHost(const IsolatedEnv& env, const json& initial)
    : process_({service_host_program().string(), initial.is_null() ? "{}" : initial.dump()},
               piped(env.logs_dir() / "service-host.err", true)) {
    // The host must print "ready" before anything else; another first line, an early exit or
    // silence ends in an exception that says which it was.
    auto line = process_.read_line(30s);
    if (line && *line == "ready") return;
    // Say why: what it printed instead, or how it ended, beside its error log.
    std::string why = "no \"ready\" line within 30 s";
    if (line)
        why = "its first line was \"" + *line + "\"";
    else if (auto ended = process_.wait_exit(2s))
        why = fmt::format("it ended with status {} before \"ready\"", ended->code);
    throw std::runtime_error("the panel service did not start: " + why +
                             "; its log: " + log_tail(env.logs_dir() / "service-host.err"));
}

// dump() without an indent writes no line breaks and escapes those inside strings, so one update
// is always one line for the host.
void ServiceHost::publish(const json& update) {
    if (!process_.write_line(update.dump())) throw std::runtime_error("the service host is gone");
}

void ServiceHost::drain(std::chrono::milliseconds wait) {
    while (auto line = process_.read_line(wait)) {
        wait = 0ms;
        if (line->starts_with("command ")) commands_.push_back(line->substr(8));
    }
}

std::vector<std::string> ServiceHost::commands() {
    drain(0ms);
    return commands_;
}

// Searches all commands since the start, so one that arrived before this call counts too. To prove
// a repeat, compare counts from commands() instead.
bool ServiceHost::wait_command(const std::string& command, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            drain(20ms);
            return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
        },
        timeout, 1ms);
}

// ---- harness -------------------------------------------------------------------

PluginHarness::PluginHarness(const IsolatedEnv& env, int size, int rows)
    : process_({harness_program().string(), plugin_library().string(), std::to_string(size),
                std::to_string(rows)},
               piped(env.logs_dir() / "harness.err", true)) {
    auto line = next_answer(30s);
    if (!line || *line != "ready")
        throw std::runtime_error("the harness did not start: " +
                                 log_tail(env.logs_dir() / "harness.err"));
}

// Log lines can arrive between a command and its answer, so they are set aside here and never
// taken for the answer. The timeout starts afresh after each of them.
std::optional<std::string> PluginHarness::next_answer(std::chrono::milliseconds timeout) {
    for (;;) {
        auto line = process_.read_line(timeout);
        if (!line) return line;
        if (line->starts_with("log ")) {
            log_.push_back(line->substr(4));
            continue;
        }
        return line;
    }
}

std::string PluginHarness::ask(const std::string& command) {
    if (!process_.write_line(command)) throw std::runtime_error("the harness is gone");
    auto line = next_answer(30s);
    if (!line) throw std::runtime_error("the harness did not answer " + command);
    return *line;
}

PluginHarness::Dump PluginHarness::dump() {
    const std::string chip = ask("dump");
    // A dump is answered with two lines, chip and then menu. Both must be read here, or the next
    // ask would receive the left-over menu line as its answer.
    auto menus = next_answer(30s);
    if (!chip.starts_with("chip ") || !menus || !menus->starts_with("menu "))
        throw std::runtime_error("unexpected dump: " + chip);
    return {json::parse(chip.substr(5)), json::parse(menus->substr(5))};
}

PluginHarness::Dump PluginHarness::wait_chip(const std::function<bool(const json&)>& done,
                                             std::chrono::milliseconds timeout) {
    Dump last;
    const bool ok = wait_until(
        [&] {
            last = dump();
            return done(last.chip);
        },
        timeout, 20ms);
    // A non-fatal failure, so the caller still gets the last dump and the test goes on.
    EXPECT_TRUE(ok) << "chip never matched; last: " << last.chip.dump();
    return last;
}

std::vector<std::string> PluginHarness::menu_items(const Dump& d) const {
    std::vector<std::string> out;
    if (d.menus.empty()) return out;
    for (const auto& it : d.menus.back()["items"]) {
        const std::string kind = it["t"];
        if (kind == "sep") {
            out.push_back("---");
            continue;
        }
        const std::string text = it.value("text", "");
        // Check items are tested first, so a mode is written with its mark even if it is
        // insensitive, and the brackets are left to plain items.
        if (kind == "check")
            out.push_back((it["active"].get<bool>() ? "(o) " : "( ) ") + text);
        else if (!it["sensitive"].get<bool>())
            out.push_back("[" + text + "]");
        else
            out.push_back(text);
    }
    return out;
}

// ---- world ---------------------------------------------------------------------

void XfceWorld::SetUp() {
    display.emplace(env);
    bus.emplace(env);
    monitor.emplace(env);
}

// ---- images --------------------------------------------------------------------

double Image::alpha(int x, int y) const {
    return (argb[static_cast<std::size_t>(y * width + x)] >> 24) / 255.0;
}

std::array<int, 3> Image::rgb(int x, int y) const {
    const auto p = argb[static_cast<std::size_t>(y * width + x)];
    const double a = (p >> 24) / 255.0;
    auto channel = [&](int shift) {
        // Divides the alpha back out: for 0x80800020 alpha is 128/255, so red 128 becomes 255 and
        // blue 32 becomes 64 (63.75 rounded). A fully transparent pixel gives 0 instead of a
        // division by zero.
        return a == 0 ? 0 : static_cast<int>(std::lround(((p >> shift) & 0xff) / a));
    };
    return {channel(16), channel(8), channel(0)};
}

double Image::alpha_sum() const {
    double s = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) s += alpha(x, y);
    return s;
}

Image load_png(const std::filesystem::path& png) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    Image img;
    // A file that cannot be read gives an image of size 0 by 0 with no pixels. cairo returns an
    // error surface rather than null, so the destroy below is valid either way.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        img.width = cairo_image_surface_get_width(s);
        img.height = cairo_image_surface_get_height(s);
        // cairo may pad its rows, so the source is stepped by stride, while argb is filled without
        // gaps and can be indexed as y * width + x.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.argb.push_back(
                    *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    }
    cairo_surface_destroy(s);
    return img;
}

std::function<bool(const json&)> label_is(const std::string& text) {
    // The text is captured by copy, so the predicate outlives the argument. A chip without a label
    // compares as empty.
    return [text](const json& chip) { return chip.value("label", "") == text; };
}

}  // namespace orvel::test
