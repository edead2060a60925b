#include "app/automation_services.hpp"

#include <fmt/format.h>

#include <boost/url.hpp>

namespace orvel::app {
namespace {

bool loopback_host(const boost::urls::url_view& url) {
    const auto host = url.host();
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" ||
           url.host_address() == "::1";
}

}  // namespace

Result<std::optional<AutomationServices>> automation_services(bool automation, const char* value) {
    if (!automation || !value || !*value) return std::optional<AutomationServices>{};
    auto parsed = boost::urls::parse_absolute_uri(value);
    const auto refuse = [&] {
        return fail(fmt::format("{} must be http://<loopback host>:<port>[/path], not \"{}\"",
                                kAutomationServicesEnv, value));
    };
    if (!parsed) return refuse();
    const boost::urls::url_view url = *parsed;
    if (url.scheme() != "http" || !loopback_host(url) || url.port_number() == 0 ||
        url.has_userinfo() || url.has_query() || url.has_fragment())
        return refuse();
    std::string base(url.buffer());
    while (!base.empty() && base.back() == '/') base.pop_back();

    AutomationServices s;
    s.base = base;
    auto& speech = s.endpoints.speech;
    speech.openai = base + "/openai";
    speech.groq = base + "/groq";
    speech.xai = base + "/xai";
    speech.deepgram = base + "/deepgram";
    speech.assemblyai = base + "/assemblyai";
    speech.elevenlabs = base + "/elevenlabs";
    speech.gemini = base + "/gemini/v1beta";
    auto& chat = s.endpoints.chat;
    chat.openai = base + "/openai/v1";
    chat.groq = base + "/groq/openai/v1";
    chat.anthropic = base + "/anthropic/v1";
    chat.gemini = base + "/gemini/v1beta";
    chat.openrouter = base + "/openrouter/api/v1";
    s.endpoints.web.instant_answer = base + "/duckduckgo";
    s.endpoints.web.encyclopedia = base + "/wikipedia";
    s.downloads.sherpa_models_base = base + "/models/sherpa";
    s.downloads.whisper_models_base = base + "/models/whisper";
    s.downloads.sherpa_release_base = base + "/releases/sherpa";
    s.downloads.whisper_release_base = base + "/releases/whisper";
    return std::optional<AutomationServices>(std::move(s));
}

}  // namespace orvel::app
