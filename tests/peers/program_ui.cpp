/*
 * Runs the real program in a desktop and data folder of its own, or in a world's, and drives its
 * pages through a WebDriver session. start() builds the surroundings step by step and hands over
 * to launch(), which restart() uses again after the old program has been ended. Page work goes
 * through scripts run in the current window: a single finder script serves the lookups, and the
 * actions on a By wait in find() for a visible match first. Setup exceptions from the private
 * desktop, driver errors and timeouts come back as failed Results. The destructor ends the program
 * before it takes down what the program ran on.
 */
#include "peers/program_ui.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/app_config.hpp"
#include "peers/outside_services.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;

// Finds visible elements by role and accessible name, by label or by text.
// The name is computed the way assistive technology reads the common cases:
// aria-labelledby, aria-label, an associated <label>, alt, the text, title.
constexpr const char* kAccNameJs = R"JS(
const squash = (s) => (s || "").replace(/\s+/g, " ").trim();
const accName = (el) => {
  const by = el.getAttribute("aria-labelledby");
  if (by) return squash(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent || "").join(" "));
  const aria = el.getAttribute("aria-label");
  if (aria && aria.trim()) return squash(aria);
  // A control inside its own label does not name itself with its content
  // (a select's options, say).
  if (el.labels && el.labels.length) {
    el.setAttribute("data-acc-self", "");
    const text = Array.from(el.labels).map((l) => {
      const copy = l.cloneNode(true);
      copy.querySelectorAll("[data-acc-self]").forEach((n) => n.remove());
      return copy.textContent;
    }).join(" ");
    el.removeAttribute("data-acc-self");
    return squash(text);
  }
  if (el.tagName === "IMG") return squash(el.getAttribute("alt"));
  const text = squash(el.innerText || el.textContent);
  if (text) return text;
  return squash(el.getAttribute("title"));
};
)JS";

// WebDriver runs a script as a function body, so the helpers can stand in front and the last
// statement has to be a return.
const std::string kNameScript = std::string(kAccNameJs) + "return accName(arguments[0]);";

// An explicit role attribute wins over the one implied by the tag, and only its first word counts.
// A text match keeps the innermost element: for a button holding a span with "Save", both have
// that text and the span is returned. Visibility is checked last, on the matches of any kind.
// Results keep document order, so a single lookup gets the first visible one, or null.
const std::string kFindScript = std::string(kAccNameJs) + R"JS(
const [kind, value, name, all] = arguments;
const implicitRole = (el) => {
  const tag = el.tagName.toLowerCase();
  if (tag === "button") return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (/^h[1-6]$/.test(tag)) return "heading";
  if (tag === "nav") return "navigation";
  if (tag === "main") return "main";
  if (tag === "img") return "img";
  if (tag === "ul" || tag === "ol") return "list";
  if (tag === "li") return "listitem";
  if (tag === "dialog") return "dialog";
  if (tag === "select") return "combobox";
  if (tag === "textarea") return "textbox";
  if (tag === "input") {
    const t = (el.getAttribute("type") || "text").toLowerCase();
    if (t === "checkbox") return "checkbox";
    if (t === "radio") return "radio";
    if (t === "range") return "slider";
    if (t === "button" || t === "submit" || t === "reset") return "button";
    if (t === "search") return "searchbox";
    return "textbox";
  }
  return "";
};
const role = (el) => (el.getAttribute("role") || implicitRole(el)).split(" ")[0];
const visible = (el) => {
  if (!el.getClientRects().length) return false;
  const s = getComputedStyle(el);
  return s.visibility !== "hidden" && s.display !== "none";
};
let candidates = [];
if (kind === "css") candidates = Array.from(document.querySelectorAll(value));
else if (kind === "role") candidates = Array.from(document.querySelectorAll("*")).filter((el) => role(el) === value && (!name || accName(el) === name));
else if (kind === "label") candidates = Array.from(document.querySelectorAll("*")).filter((el) => el.matches("input,select,textarea,button,[role],[tabindex],a[href]") && accName(el) === value);
else if (kind === "text") {
  const matching = Array.from(document.querySelectorAll("body *")).filter((el) => squash(el.innerText || el.textContent) === value);
  candidates = matching.filter((el) => !matching.some((o) => o !== el && el.contains(o)));
}
const found = candidates.filter(visible);
return all ? found : (found[0] || null);
)JS";

// The key by which the WebDriver standard marks an element reference in JSON. An object with this
// key, passed as a script argument, arrives in the page as the element itself.
constexpr const char* kElementRef = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver adds its callback as the last argument of an async script. A rejected command also
// goes through it, as "err", so it is an answer and not a script failure. An undefined value
// becomes null because JSON would drop the member, and callers that look for "ok" would take the
// success for an error.
constexpr const char* kInvokeScript = R"JS(
const done = arguments[arguments.length - 1];
window.__ORVEL_SHELL__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: v === undefined ? null : v }),
  (e) => done({ err: typeof e === "string" ? e : String(e) }));
)JS";

// The processes of `binary` whose environment names our data folder: the
// program the driver started (and nothing any other test started).
std::vector<pid_t> programs_using(const std::string& binary, const std::string& marker) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Process folders are named by pid, digits only: "1234" goes on, "self" and "meminfo" are
        // passed over. The std::stol below relies on this.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        // The link cannot be read for kernel threads or for a process that has just ended; those
        // are skipped. The comparison is by exact path, so `binary` must be written as the kernel
        // reports it: absolute, with symlinks resolved.
        if (ec || exe != std::filesystem::path(binary)) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string var;
        // Entries in environ are separated by NUL bytes. Each is compared whole, so a marker
        // ending in "/data" does not match a folder named "/data2".
        while (std::getline(in, var, '\0')) {
            if (var == marker) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return pids;
}

// The product's defaults with the test's keys over them, object by object:
// the program reads only a whole record and takes a partial one for damaged.
json with_defaults(json over) {
    // Going through the file form gives the record the same shape as a config.json the program
    // would read.
    auto record =
        json::parse(config::AppConfig::default_config().serialize(config::JsonForm::File));
    // A std::function, since the lambda calls itself by name. Objects on both sides are merged key
    // by key, and anything else, arrays and null included, replaces the default whole:
    // {"a":{"x":1,"y":2}} with {"a":{"y":3}} over it gives {"a":{"x":1,"y":3}}. Values are moved
    // out of `over`, which is this function's own copy.
    std::function<void(json&, json&)> merge = [&](json& into, json& from) {
        for (auto& [key, value] : from.items()) {
            auto it = into.find(key);
            if (it != into.end() && it->is_object() && value.is_object())
                merge(*it, value);
            else
                into[key] = std::move(value);
        }
    };
    merge(record, over);
    return record;
}

}  // namespace

// Wording for failure messages: role "button" named "Save" gives button "Save", without a name it
// gives role button, and a label gives label "Email".
std::string By::describe() const {
    if (kind == "role")
        return name.empty() ? "role " + value : fmt::format("{} \"{}\"", value, name);
    return fmt::format("{} \"{}\"", kind, value);
}

// The object exists before anything is started, so an early return on failure runs the destructor,
// which ends whatever was already up. The destructor must therefore cope with members that are
// still empty.
Result<std::unique_ptr<ProgramUi>> ProgramUi::start(ProgramUiOptions options) {
    std::unique_ptr<ProgramUi> ui(new ProgramUi());
    ui->options_ = std::move(options);
    // A world's folders are only borrowed. The display, bus and sound members stay null, and the
    // options for window manager, screen, notifications and audio are not looked at.
    if (ui->options_.world_env) {
        ui->env_ = ui->options_.world_env;
    } else {
        try {
            ui->own_env_ = std::make_unique<IsolatedEnv>("orvel-ui");
            ui->env_ = ui->own_env_.get();
            XvfbOptions x;
            // KWin asks the session bus for its services: it starts once the bus runs.
            x.manager = ui->options_.window_manager;
            x.window_manager = x.manager == WindowManager::Openbox;
            x.screen = ui->options_.screen;
            ui->display_ = std::make_unique<XvfbDisplay>(*ui->env_, x);
            // A D-Bus service file: the bus starts the daemon itself when a client first calls the
            // notification name. It is written before the bus starts, so the name can be activated
            // from the beginning.
            if (ui->options_.notifications)
                write_file(
                    ui->env_->data_home() / "dbus-1/services/org.freedesktop.Notifications.service",
                    fmt::format("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                                "Exec=/usr/bin/python3 -m dbusmock --session --template "
                                "notification_daemon -l {}\n",
                                ui->notifications_log().string()));
            ui->bus_ = std::make_unique<SessionBus>(*ui->env_);
            ui->display_->start_window_manager();
            if (ui->options_.audio) ui->pipewire_ = std::make_unique<PipeWireStack>(*ui->bus_);
        } catch (const std::exception& e) {
            return fail(fmt::format("the private desktop did not start: {}", e.what()));
        }
    }
    auto& env = *ui->env_;
    // Counts the starts in worlds across the whole test process. The log takes the next number and
    // the data folder below uses the same one, so webdriver-1.log belongs to ui-data-1. A private
    // desktop has folders of its own and can use fixed names.
    static int data_count = 0;
    ui->driver_log_ =
        env.logs_dir() / (ui->options_.world_env ? fmt::format("webdriver-{}.log", ++data_count)
                                                 : std::string("webdriver.log"));
    if (ui->options_.real_home) {
        // Made by the program itself on a first start, as for a new user.
        ui->data_dir_ = env.home() / ".orvel";
        env.unset("ORVEL_CONFIG_DIR");
    } else {
        // A world runs more than one program in its folders.
        ui->data_dir_ = env.make_dir(ui->options_.world_env ? fmt::format("ui-data-{}", data_count)
                                                            : std::string("data"));
        env.set("ORVEL_CONFIG_DIR", ui->data_dir_.string());
    }
    env.set("ORVEL_ALLOW_AUTOMATION", "1");
    // Stand-ins for the desktop programs the scheme registration runs.
    auto bin = env.make_dir("bin");
    for (const char* name : {"xdg-mime", "update-desktop-database", "xdg-open"}) {
        write_file(bin / name, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    // Set after the values above, so a test can replace them. ORVEL_CONFIG_DIR should not be among
    // them: end_program() recognises the program by the data folder chosen here.
    for (const auto& [name, value] : ui->options_.env) env.set(name, value);
    // Defaults are filled in first, because they bring outside addresses that
    // keep_off_outside_services() has to see. An empty object thus means the defaults with those
    // services kept off. Settings that are not an object, null included, skip both steps and are
    // accepted only where the network ends at loopback.
    if (ui->options_.settings.is_object()) {
        ui->options_.settings = with_defaults(std::move(ui->options_.settings));
        keep_off_outside_services(ui->options_.settings);
    } else if (network_reaches_beyond_loopback()) {
        return fail(
            "a start without a config.json object runs on the program's defaults, which name "
            "outside services: give the test a network of its own (NetworkOfItsOwn)");
    }
    if (!ui->options_.settings.is_null())
        write_file(ui->data_dir_ / "config.json", ui->options_.settings.dump(2));
    // Called after config.json is written, so the hook can change or replace that file.
    if (ui->options_.prepare_data) ui->options_.prepare_data(ui->data_dir_);
    if (ui->options_.prepare_display && ui->display_)
        ui->options_.prepare_display(ui->display_->display());

    // Comes last, with environment, files and hooks in place, since launch() has the driver start
    // the program at once.
    auto wd = WebDriver::start(ui->driver_log_);
    if (!wd) return fail(wd.error());
    ui->driver_ = std::move(*wd);
    if (auto r = ui->launch(); !r) return fail(r.error());
    return ui;
}

Result<void> ProgramUi::launch() {
    std::vector<std::string> args{"--automation"};
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    // On a machine loaded far past its cores the driver can give up on a
    // program that is still starting: that program is ended and started once
    // more before the start counts as failed.
    auto session = driver_->new_session(options_.binary, args);
    if (!session) {
        // Clears away a program that may be half started, so the second one does not meet it on
        // the same data folder.
        end_program();
        session = driver_->new_session(options_.binary, args);
    }
    if (!session)
        return fail(fmt::format("{}\n{}", session.error().to_string(), read_file(program_log())));
    // A cold start on a busy machine can take a while before its window
    // exists; the limit only bounds a start that never comes.
    if (auto r = driver_->switch_to_title("Orvel", 90000); !r)
        return fail(fmt::format("{}\nthe program's log:\n{}", r.error().to_string(),
                                log_tail(program_log(), 6000)));
    if (auto r = wait_for(options_.ready_script, std::chrono::seconds(60)); !r)
        return fail(r.error());
    return {};
}

// Asks first and forces later: the session is closed, the program gets SIGTERM and up to five
// seconds, then whatever is left gets SIGKILL and a second wait. The result of closing the session
// is dropped because there may be none, as after a failed launch. With nothing running, this sends
// no signal.
void ProgramUi::end_program() {
    if (driver_) (void)driver_->delete_session();
    // Closing the window leaves the program in its tray: end it by pid.
    if (!options_.binary.empty() && !data_dir_.empty()) {
        // The environment names the data folder, or the temp home that holds it.
        const std::string marker = options_.real_home ? "HOME=" + env_->home().string()
                                                      : "ORVEL_CONFIG_DIR=" + data_dir_.string();
        auto pids = programs_using(options_.binary, marker);
        for (pid_t pid : pids) ::kill(pid, SIGTERM);
        wait_until([&] { return programs_using(options_.binary, marker).empty(); },
                   std::chrono::seconds(5), std::chrono::milliseconds(50));
        // Looked up again instead of reusing `pids`: a process that has ended is no longer listed,
        // and its number could by now belong to another.
        for (pid_t pid : programs_using(options_.binary, marker)) ::kill(pid, SIGKILL);
        wait_until([&] { return programs_using(options_.binary, marker).empty(); },
                   std::chrono::seconds(5), std::chrono::milliseconds(50));
    }
}

// The driver process, desktop and data folder stay; the program and its session are new. Element
// references found earlier belong to the old session and must be looked up again, and the driver
// is back on the main window.
Result<void> ProgramUi::restart() {
    end_program();
    return launch();
}

ProgramUi::~ProgramUi() {
    // A failed test's program says what it did: its log goes with the peers'.
    if (::testing::Test::HasFailure() && !driver_log_.empty())
        std::fprintf(stderr, "the program's log:\n%s\n", log_tail(program_log(), 12000).c_str());
    // From here the order is the reverse of start(): program, driver, sound, bus, display,
    // folders, so nothing loses what it runs on. In a world only the program and the driver are
    // ended; the other pointers are null and `env_` is not owned.
    end_program();
    driver_.reset();
    pipewire_.reset();
    bus_.reset();
    display_.reset();
    env_ = nullptr;
    own_env_.reset();
}

std::filesystem::path ProgramUi::program_log() const {
    // The driver's log carries the program's stdout and stderr.
    return driver_log_;
}

// start() passes this same path to the daemon, so the two cannot differ. It needs `env_` to be
// set.
std::filesystem::path ProgramUi::notifications_log() const {
    return env_->logs_dir() / "notifications.log";
}

ProgramUi::json ProgramUi::saved_settings() const {
    // Parsing is told not to throw: text that is not valid JSON gives a discarded value, which is
    // handed on as null.
    auto parsed = json::parse(read_file(data_dir_ / "config.json"), nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
}

// Later finds, scripts and screenshots apply to this window until the next switch or restart().
Result<void> ProgramUi::use_window(const std::string& title) {
    return driver_->switch_to_title(title, 30000);
}

// open_page() is done once the frame names the page as current. The page's own element can still
// be absent or hidden then, which is what the second wait covers.
Result<void> ProgramUi::show_page(const std::string& page_id, const json& target) {
    if (auto r = open_page(page_id, target); !r) return r;
    auto shown = wait_for(
        fmt::format("return document.querySelector('[data-page=\"{}\"]:not([hidden])') !== null",
                    page_id),
        std::chrono::seconds(20));
    if (!shown) return fail(shown.error());
    return {};
}

// The id goes into selectors and scripts unescaped, so it must not contain quotes.
Result<void> ProgramUi::open_page(const std::string& page_id, const json& target) {
    const auto shown = fmt::format(
        "return document.querySelector('[data-current-page=\"{}\"]') !== null", page_id);
    auto settle = [&]() -> Result<void> {
        if (auto r = wait_for(shown); !r) return fail(r.error());
        return {};
    };
    // A click cannot carry a target, so the sidebar is used only without one. find_all() looks
    // once: if the item is not visible at that moment, the frame's navigation takes over.
    if (target.is_null()) {
        auto items = find_all(By::css(fmt::format("[data-nav-page=\"{}\"]", page_id)));
        if (items && !items->empty()) {
            if (auto r = driver_->click(items->front()); !r) return r;
            return settle();
        }
    }
    // Answers false when the frame object is missing, which gives the caller a clear error instead
    // of a script exception.
    auto r = driver_->execute(
        "const f = window.__ORVEL_FRAME__; if (!f) return false; f.open(arguments[0], "
        "arguments[1]); return true;",
        json::array({page_id, target}));
    if (!r) return fail(r.error());
    if (!r->is_boolean() || !r->get<bool>()) return fail("the frame's navigation is not present");
    return settle();
}

// Looks at least once, even with a zero timeout. A script error counts as no match yet and is
// tried again, as the page may be in the middle of loading; the last such error is added to the
// final message.
Result<std::string> ProgramUi::find(const By& by, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    do {
        auto r = driver_->execute(kFindScript, json::array({by.kind, by.value, by.name, false}));
        if (r && !r->is_null()) return WebDriver::element_of(*r);
        if (!r) last = r.error().to_string();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return fail(fmt::format("no visible {} {}", by.describe(), last));
}

// An empty list is a success; only a script that could not run is an error.
Result<std::vector<std::string>> ProgramUi::find_all(const By& by) {
    auto r = driver_->execute(kFindScript, json::array({by.kind, by.value, by.name, true}));
    if (!r) return fail(r.error());
    std::vector<std::string> out;
    for (const auto& v : *r) {
        if (auto e = WebDriver::element_of(v)) out.push_back(*e);
    }
    return out;
}

namespace {

// Read-modify-write of one setting, as the status bar saves it.
Result<void> save_setting(ProgramUi& ui, const std::string& key, const std::string& value) {
    // invoke() answers on two levels: the Result says whether the script ran, and "ok" or "err"
    // inside says how the command ended. Both are checked, here and for the save.
    auto current = ui.invoke("get_settings");
    if (!current) return fail(current.error());
    if (!current->contains("ok")) return fail("get_settings: " + current->dump());
    // The whole record goes back with one key changed, so the other settings keep the values the
    // program holds.
    nlohmann::json record = (*current)["ok"];
    record[key] = value;
    auto saved = ui.invoke("save_settings", {{"newConfig", record}});
    if (!saved) return fail(saved.error());
    if (!saved->contains("ok")) return fail("save_settings: " + saved->dump());
    return {};
}

}  // namespace

Result<void> ProgramUi::use_theme(const std::string& preference) {
    if (auto r = save_setting(*this, "theme_preference", preference); !r) return r;
    // Only the exact text "Dark" waits for the dark theme; any other preference waits for light.
    auto shown = wait_for(fmt::format("return document.documentElement.dataset.theme === '{}'",
                                      preference == "Dark" ? "dark" : "light"),
                          std::chrono::seconds(20));
    if (!shown) return fail(shown.error());
    // A frame callback runs before its frame is painted. The second one, requested from inside the
    // first, therefore runs when the first frame has been drawn.
    auto painted = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    if (!painted) return fail(painted.error());
    return {};
}

Result<void> ProgramUi::use_locale(const std::string& locale) {
    if (auto r = save_setting(*this, "ui_locale", locale); !r) return r;
    // The document's language must equal the saved text exactly, so "fr" waits for lang "fr".
    auto shown = wait_for(fmt::format("return document.documentElement.lang === '{}'", locale),
                          std::chrono::seconds(20));
    if (!shown) return fail(shown.error());
    return {};
}

// Each text node and attribute is checked alone, and hits are returned whole, repeats included.
// Two neighbouring words of three or more letters count: "Save changes" does, "Sign in" does not.
// Accented and Arabic letters are no word break, so "caméraman" is not split into "cam" and
// "raman". With "Orvel" allowed, "Orvel settings" leaves one word and passes. Elements marked as
// user text or not for translation are skipped.
Result<std::vector<std::string>> ProgramUi::english_phrases(
    const std::string& scope, const std::vector<std::string>& allowed) {
    // Text nodes, and the names and hints a screen reader or a tooltip shows.
    auto r = driver_->execute(R"JS(
const root = document.querySelector(arguments[0]);
if (!root) return null;
const allowed = arguments[1];
const out = [];
const check = (text) => {
  let rest = text;
  for (const a of allowed) rest = rest.split(a).join(" ");
  if (/[A-Za-z]{3,}[^A-Za-z؀-ۿÀ-ɏ]+[A-Za-z]{3,}/.test(rest)) out.push(text.trim());
};
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!el || !el.getClientRects().length || el.closest("[data-user-text], [translate=no]")) continue;
  check(n.textContent);
}
for (const el of root.querySelectorAll("[aria-label], [title], [placeholder], img[alt]")) {
  if (!el.getClientRects().length || el.closest("[data-user-text], [translate=no]")) continue;
  for (const name of ["aria-label", "title", "placeholder", "alt"]) {
    const v = el.getAttribute(name);
    if (v) check(v);
  }
}
return out;
)JS",
                              json::array({scope, allowed}));
    if (!r) return fail(r.error());
    // A scope that matches nothing is an error, so a mistyped selector does not read as a page
    // without English.
    if (r->is_null()) return fail("nothing matches " + scope);
    return r->get<std::vector<std::string>>();
}

// False also when the script failed, so a broken page does not pass for an absent element. It does
// not wait: a page still loading may show none yet.
bool ProgramUi::shows_none(const By& by) {
    auto all = find_all(by);
    return all && all->empty();
}

// The wait is find()'s default of ten seconds, as in type(), read() and attribute(), and on a
// timeout the error names what was looked for.
Result<void> ProgramUi::click(const By& by) {
    auto e = find(by);
    if (!e) return fail(e.error());
    return driver_->click(*e);
}

Result<void> ProgramUi::type(const By& by, const std::string& text) {
    auto e = find(by);
    if (!e) return fail(e.error());
    return driver_->send_keys(*e, text);
}

// Runs of white space become one space and the ends are trimmed, so text broken over two lines
// reads as "Save now".
Result<std::string> ProgramUi::read(const By& by) {
    auto e = find(by);
    if (!e) return fail(e.error());
    // The rendered text as the page has it (the driver's own text command
    // answers empty for some styled elements).
    auto r = driver_->execute("return arguments[0].innerText.replace(/\\s+/g, ' ').trim()",
                              json::array({json{{kElementRef, *e}}}));
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> ProgramUi::attribute(const By& by, const std::string& name) {
    auto e = find(by);
    if (!e) return fail(e.error());
    return driver_->element_attribute(*e, name);
}

Result<std::string> ProgramUi::accessible_name(const std::string& element) {
    // Any failure of the driver's command leads to the page-side computation. A name it does
    // compute is returned as it is.
    if (auto label = driver_->computed_label(element)) return label;
    auto r = driver_->execute(kNameScript, json::array({json{{kElementRef, element}}}));
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

// The script is a function body and needs its own return; without one it yields nothing truthy and
// the wait runs to its limit.
Result<ProgramUi::json> ProgramUi::wait_for(const std::string& script,
                                            std::chrono::milliseconds timeout) {
    return driver_->wait_for(script, static_cast<int>(timeout.count()));
}

// A command the program rejects is still a successful Result here, holding "err". Callers have to
// look for "ok" themselves.
Result<ProgramUi::json> ProgramUi::invoke(const std::string& command, const json& args) {
    return driver_->execute_async(kInvokeScript, json::array({command, args}));
}

// The name is used as the file name unchanged, so it must bring its own extension. The outcome of
// the frame wait is ignored, since a shot is still attempted without it.
Result<std::filesystem::path> ProgramUi::screenshot(const std::string& name) {
    // What the page changed last (a theme, a new step) is drawn two frames on;
    // a shot taken sooner shows the frame before, or nothing yet.
    (void)driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    auto png = driver_->screenshot_png();
    if (!png) {
        // Callers assert on the result alone: say why here.
        std::fprintf(stderr, "screenshot %s failed: %s\n", name.c_str(),
                     png.error().to_string().c_str());
        return fail(png.error());
    }
    auto dir = std::filesystem::path(ORVEL_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    write_file(dir / name, *png);
    return dir / name;
}

}  // namespace orvel::test
