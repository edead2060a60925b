#pragma once
// A program a test starts must never reach a service outside the machine.
// Its defaults name the maker's account service (usage events, sync, sign-in,
// the logo search), the release manifests, the cloud vendors, the model and
// engine download sites and the assistant's web answer services. The peers
// that start it point every one of those at a loopback address nothing
// listens on, so such a request is refused at once instead of leaving.
//
// `IsolatedEnv` sets the environment's share (release manifests, and under
// automation the cloud vendors, downloads and web answers); the starters pass
// the config.json they write through `keep_off_outside_services`. A start
// without a config.json runs on the product's defaults and belongs in a
// network of its own (`NetworkOfItsOwn`).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvel::test {

// A privileged port: no test server binds it (they take ephemeral ports or
// ones from 20000 up) and web engines do not block it, so a test in a network
// of its own can stand in there and see what would have gone out.
inline constexpr std::uint16_t kRefusedServicePort = 2;
inline constexpr std::string_view kRefusedServiceBase = "http://127.0.0.1:2";

// For a config.json document: an account service address left out, or left
// at the product's default, becomes the refused one. A test's own stand-in
// address is kept. Anything but an object is left alone.
void keep_off_outside_services(nlohmann::json& settings);

// Whether this process's network has any interface besides the loopback.
bool network_reaches_beyond_loopback();

}  // namespace orvel::test
