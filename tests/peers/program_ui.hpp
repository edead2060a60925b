#pragma once
// The real orvel-voice driven through its own windows: a private desktop
// (temp home, Xvfb with a window manager, session bus), a temp data folder
// with a starting config.json, and a WebKitWebDriver session on the program
// started with --automation. Page tests find controls the way a user does,
// by role and accessible name, label or visible text.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "peers/isolated_env.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/session_bus.hpp"
#include "peers/webdriver.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {

struct ProgramUiOptions {
    std::string binary;  // the orvel-voice to run
    // Written as config.json before the start, as a whole record: keys left
    // out (at any depth) keep the product's defaults, but the account service
    // is a refused loopback address unless the test names its own. Null
    // writes none (and `prepare_data` may write a file of its own): the test
    // must then run in a network of its own, as the defaults name outside
    // services.
    nlohmann::json settings = {{"onboarding_complete", true}};
    std::vector<std::string> extra_args;
    // More environment variables for the program (set before it starts).
    std::vector<std::pair<std::string, std::string>> env;
    // A private PipeWire with the test microphone and the null sink.
    bool audio = false;
    // Started as the menu starts it: no ORVEL_CONFIG_DIR, so the data folder
    // is the (temp) home's ~/.orvel and nothing private switches off.
    bool real_home = false;
    // A notification daemon on the private bus (python3-dbusmock's) whose
    // calls are logged to notifications_log().
    bool notifications = false;
    // The private display's window manager.
    WindowManager window_manager = WindowManager::Openbox;
    // The private display's screen, as Xvfb takes it.
    std::string screen = "1920x1080x24";
    // Runs on the data folder before the program starts (to plant files).
    std::function<void(const std::filesystem::path&)> prepare_data;
    // Runs on the private display's name before the program starts (to have
    // another client there first, as a desktop's own key grabs are).
    std::function<void(const std::string&)> prepare_display;
    // What the main window's page must satisfy before start() returns: by
    // default, that its settings load finished.
    std::string ready_script =
        "return document.querySelector('.window-shell[data-loaded=true]') !== null";
    // A desktop world's folders to run in (peers/desktop_world.hpp): its
    // display, bus and sound server are then the world's, and no private
    // desktop is started.
    IsolatedEnv* world_env = nullptr;
};

// How to find an element; only visible elements count.
struct By {
    std::string kind;  // "role", "label", "text", "css"
    std::string value;
    std::string name;  // for "role": the accessible name (exact); empty: any
    static By role(std::string role, std::string name = {}) {
        return {"role", std::move(role), std::move(name)};
    }
    static By label(std::string label) { return {"label", std::move(label), {}}; }
    static By text(std::string text) { return {"text", std::move(text), {}}; }
    static By css(std::string selector) { return {"css", std::move(selector), {}}; }
    std::string describe() const;
};

class ProgramUi {
public:
    using json = nlohmann::json;

    static Result<std::unique_ptr<ProgramUi>> start(ProgramUiOptions options);
    ~ProgramUi();

    WebDriver& driver() { return *driver_; }
    IsolatedEnv& env() { return *env_; }
    // The private display; absent when running in a desktop world.
    XvfbDisplay& display() { return *display_; }
    // The sound server when `audio` was asked for, else null.
    PipeWireStack* pipewire() { return pipewire_.get(); }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path program_log() const;
    // The notification daemon's log of calls ("Notify" lines among them).
    std::filesystem::path notifications_log() const;
    // config.json as the program last wrote it (null when absent or unreadable).
    json saved_settings() const;

    // Ends the program and starts it again on the same data folder and
    // desktop, as a user quitting and reopening it; waits for the ready script.
    Result<void> restart();
    // Switches the driver to the window whose document has this title.
    Result<void> use_window(const std::string& title);
    // Opens a page of the main window by its id: through its navigation item
    // when the sidebar has one, else through the frame's own navigation.
    Result<void> open_page(const std::string& page_id, const json& target = nullptr);
    // open_page, then waits until the page's own element shows.
    Result<void> show_page(const std::string& page_id, const json& target = nullptr);
    // The first visible match, polled until `timeout`.
    Result<std::string> find(const By& by,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every visible match, now.
    Result<std::vector<std::string>> find_all(const By& by);
    // Whether the page could be asked and shows no match now.
    bool shows_none(const By& by);
    Result<void> click(const By& by);
    Result<void> type(const By& by, const std::string& text);
    Result<std::string> read(const By& by);
    Result<std::string> attribute(const By& by, const std::string& name);
    // The element's accessible name: the engine's own computation where the
    // driver offers it, else the page-side one the finders use.
    Result<std::string> accessible_name(const std::string& element);
    // Polls a script until it returns something truthy.
    Result<json> wait_for(const std::string& script,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Calls a command through the page's bridge: {"ok": value} or {"err": text}.
    Result<json> invoke(const std::string& command, const json& args = json::object());
    // Saves the language the way the status bar does (read-modify-write) and
    // waits until the window is in it.
    Result<void> use_locale(const std::string& locale);
    // The same for the theme ("Light", "Dark"); returns once a frame in it
    // is painted, so a screenshot shows it.
    Result<void> use_theme(const std::string& preference);
    // The visible texts inside `scope` (a CSS selector) that read as English
    // phrases: two words of three or more Latin letters. Names listed in
    // `allowed` (product and provider names) are taken out first. French and
    // Spanish are Latin letters too: there a phrase is English when the
    // page showed it in English as well.
    Result<std::vector<std::string>> english_phrases(const std::string& scope,
                                                     const std::vector<std::string>& allowed = {});
    // Saves the current window's screenshot as build/test-artifacts/<name>.
    Result<std::filesystem::path> screenshot(const std::string& name);

private:
    ProgramUi() = default;
    Result<void> launch();
    void end_program();
    ProgramUiOptions options_;
    std::unique_ptr<IsolatedEnv> own_env_;
    IsolatedEnv* env_ = nullptr;
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<PipeWireStack> pipewire_;
    std::filesystem::path data_dir_;
    std::filesystem::path driver_log_;
    std::unique_ptr<WebDriver> driver_;
};

// Of the English-looking phrases a page shows in `locale` (english_phrases),
// those left over: in Arabic every one; in French and Spanish, written in
// Latin letters too, those the English page showed as well.
template <class Phrases>
std::vector<std::string> still_english(std::string_view locale, const Phrases& shown,
                                       const std::set<std::string>& english_page) {
    std::vector<std::string> left;
    for (const auto& phrase : shown)
        if (locale == "ar" || english_page.contains(phrase)) left.push_back(phrase);
    return left;
}

}  // namespace orvel::test
