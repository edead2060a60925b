#pragma once
// The one question the auto-activation asks the maker's decide service: what
// kind of application is in front (mail, code, chat, notes, browser, other),
// and which built-in mode that selects.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app {

// How the request reaches the service, and how it waits between attempts.
struct DecideTransport {
    std::function<runtime::Task<net::HttpResult<net::Response>>(net::Request)> send;
    std::function<runtime::Task<void>(std::chrono::milliseconds)> pause;
};

// The shared client of the decide service and the run time's timer.
DecideTransport default_decide_transport();

// The address, bearer credential and device token of a decide request; none
// when the base address is not one the credential may go to, or there is no
// credential at all.
struct DecideEndpoint {
    std::string url;  // base without surrounding blanks and trailing "/", plus "/api/ai/decide"
    std::string bearer;
    std::optional<std::string> device_token;
};
std::optional<DecideEndpoint> decide_endpoint(const config::AppConfig& settings);

// The request body for one foreground (keys in sorted order).
nlohmann::json app_class_request_body(std::string_view app_name, std::string_view window_title);

// "code" -> "coding", "chat" -> "message", "email" -> "email", "notes" ->
// "notes", when that mode exists and was not removed; none otherwise.
std::optional<std::string> app_class_mode_id(const config::AppConfig& settings,
                                             std::string_view choice);

// The mode the foreground's class selects, or none. Never fails: transport
// errors, refusals, unreadable or unsure answers all yield none, silently.
// Up to three attempts of 3 s; 429 and 529 are retried after 200 and 400 ms.
runtime::Task<std::optional<std::string>> request_app_class_mode(config::AppConfig settings,
                                                                 std::string app_name,
                                                                 std::string window_title,
                                                                 DecideTransport transport);

}  // namespace orvel::app
