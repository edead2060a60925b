#pragma once
// A small W3C WebDriver client for driving the program's real windows with
// WebKitWebDriver, which the client starts itself on a loopback port.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "peers/child_process.hpp"

namespace orvel::test {

class WebDriver {
public:
    using json = nlohmann::json;

    // Starts WebKitWebDriver and waits until it answers /status.
    static Result<std::unique_ptr<WebDriver>> start(const std::filesystem::path& log);
    ~WebDriver();

    // A session running `binary` with `args` (the flag that enables automation among them).
    Result<void> new_session(const std::string& binary, const std::vector<std::string>& args);
    Result<void> delete_session();
    bool has_session() const { return !session_.empty(); }

    // Runs a script in the current window: `execute` returns its value;
    // `execute_async` passes a callback as the last argument.
    Result<json> execute(const std::string& script, const json& args = json::array());
    Result<json> execute_async(const std::string& script, const json& args = json::array());
    // Polls a script until it returns something truthy (or times out).
    Result<json> wait_for(const std::string& script, int timeout_ms = 10000);

    Result<std::string> find_element(const std::string& css);
    Result<std::string> element_text(const std::string& element);
    Result<std::string> element_attribute(const std::string& element, const std::string& name);
    Result<void> click(const std::string& element);
    // Types into the element (WebDriver key codes such as "\uE004" for Tab work).
    Result<void> send_keys(const std::string& element, const std::string& text);
    // The focused element; the accessible name and role the engine computes.
    Result<std::string> active_element();
    Result<std::string> computed_label(const std::string& element);
    Result<std::string> computed_role(const std::string& element);
    // Presses and releases keys on whatever has the focus (input actions).
    Result<void> press_keys(const std::vector<std::string>& keys);
    // Holds the keys down together, then lets them go in reverse order.
    Result<void> press_chord(const std::vector<std::string>& keys);
    // The element a script returned (an element reference), or an error.
    static Result<std::string> element_of(const json& value);

    Result<std::vector<std::string>> window_handles();
    Result<void> switch_to_window(const std::string& handle);
    // Switches to the window whose document has this title.
    Result<void> switch_to_title(const std::string& title, int timeout_ms = 30000);
    Result<std::string> title();
    Result<std::string> current_url();
    Result<void> navigate(const std::string& url);
    // The current window's outer size, set and read (the window manager may clamp it).
    Result<void> set_window_size(int width, int height);
    Result<std::pair<int, int>> window_size();
    // The current window's screenshot as PNG bytes.
    Result<std::string> screenshot_png();

    Result<json> request(const std::string& method, const std::string& path,
                         const json& body = nullptr, long timeout_s = 30);

private:
    WebDriver() = default;
    std::string base_;
    std::string session_;
    ChildProcess driver_;
};

}  // namespace orvel::test
