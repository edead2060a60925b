#pragma once
// Under automation a test drives the real program, so the cloud services and
// the engine downloads must be reachable without the internet: the variable
// ORVEL_AUTOMATION_SERVICES names one loopback server that stands in for all
// of them, each vendor under its own path. It is read only when automation
// is allowed and asked for, and only a plain loopback address is accepted, so
// the variable can never send a user's keys anywhere else.
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"
#include "common/error.hpp"
#include "stt/local/download_sources.hpp"

namespace orvel::app {

inline constexpr std::string_view kAutomationServicesEnv = "ORVEL_AUTOMATION_SERVICES";

struct AutomationServices {
    std::string base;  // without a trailing "/"
    app_state::ServiceEndpoints endpoints;
    stt::DownloadSources downloads;
};

// Nothing without automation or without the variable; an error for a value
// that is not "http://" with a loopback host, a port and no user, query or
// fragment. Under the base: "/openai", "/groq", "/xai", "/deepgram",
// "/assemblyai", "/elevenlabs", "/gemini/v1beta", "/anthropic/v1",
// "/openrouter/api/v1" (the vendors' own API paths follow), the assistant's
// web answers under "/duckduckgo" and "/wikipedia", and the downloads
// under "/models/sherpa", "/models/whisper", "/releases/sherpa",
// "/releases/whisper".
Result<std::optional<AutomationServices>> automation_services(bool automation, const char* value);

}  // namespace orvel::app
