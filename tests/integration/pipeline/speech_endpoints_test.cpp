// The dictation's speech provider reaches each cloud vendor at the address
// the application state names, never at the vendor's own host.
#include <gtest/gtest.h>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "peers/db_env.hpp"
#include "peers/http_server.hpp"
#include "pipeline/process.hpp"

namespace orvel::pipeline {
namespace {

using namespace std::chrono_literals;

TEST(DictationSpeechProvider, EachVendorGoesWhereTheStateSays) {
    test::DataDirEnv data;
    test::HttpServer server;
    const std::string base = server.base_url();
    auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
    // One server plays all seven vendors, so the first path segment is what tells them apart. The
    // gemini address carries a further segment, which the check on "/gemini/" tolerates.
    endpoints->speech = {base + "/openai",       base + "/groq",       base + "/xai",
                         base + "/deepgram",     base + "/assemblyai", base + "/elevenlabs",
                         base + "/gemini/v1beta"};
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.endpoints = endpoints;
    auto state = app::make_app_state(nullptr, std::move(parts));
    ASSERT_TRUE(state) << state.error().message();
    const auto factory = default_provider_factory(*state);
    ASSERT_TRUE(factory);

    // 16000 samples at the 16000 Hz passed below make one second of audio.
    const std::vector<float> speech(16000, 0.1f);
    for (const std::string vendor :
         {"openai", "groq", "xai", "deepgram", "assemblyai", "elevenlabs", "gemini"}) {
        config::STTConfig stt;
        stt.mode = config::STTMode::Cloud;
        stt.provider = vendor;
        const ProviderKeys keys = {{vendor, "key-" + vendor}};
        auto provider = (*factory)(stt, keys, false);
        ASSERT_TRUE(provider) << vendor << ": " << provider.error().message();
        // The count taken before the call is also the index of this vendor's first request: after
        // two requests it is 2, the wait below asks for a third, and requests()[2] is that one.
        const auto before = server.request_count();
        // The stand-in answers 404: only where the request went counts here.
        (void)(*provider)->transcribe_blocking(speech, 16000, std::nullopt, std::nullopt);
        // This has to be an ASSERT, because the next line indexes the request list and would read
        // past its end if nothing had arrived.
        ASSERT_TRUE(server.wait_for_requests(before + 1, 30s)) << vendor;
        // The slash after the vendor name makes the whole segment match, not just its beginning.
        EXPECT_TRUE(server.requests()[before].path.starts_with("/" + vendor + "/"))
            << vendor << ": " << server.requests()[before].target;
    }
}

}  // namespace
}  // namespace orvel::pipeline
