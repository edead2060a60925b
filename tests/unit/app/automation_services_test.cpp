// Under automation one loopback server may stand in for every cloud service
// and download site; any other address, or no automation, changes nothing.
#include "app/automation_services.hpp"

#include <gtest/gtest.h>

namespace orvel::app {
namespace {

TEST(AutomationServices, NothingWithoutAutomationOrValue) {
    // The address itself is a good one, so only the missing flag can explain the empty answer.
    auto off = automation_services(false, "http://127.0.0.1:4000");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());
    // The cast gives both elements one type; a bare nullptr beside a string literal would leave
    // the list's type undeducible.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        auto none = automation_services(true, value);
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->has_value());
    }
}

TEST(AutomationServices, OnlyAPlainLoopbackAddressIsTaken) {
    // Accepted are plain HTTP, a loopback host (name, IPv4 or bracketed IPv6), an explicit port
    // and at most a path. The 127.0.0.1.example.com row catches a host check that compares only
    // the beginning.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:4000", true},
        {"http://localhost:4000/", true},
        {"http://[::1]:4000/stand-in", true},
        {"https://127.0.0.1:4000", false},  // the stand-ins speak plain HTTP only
        {"http://api.groq.com:80", false},
        {"http://10.0.0.2:4000", false},
        {"http://127.0.0.1", false},  // no port
        {"http://user:pw@127.0.0.1:4000", false},
        {"http://127.0.0.1:4000/?x=1", false},
        {"http://127.0.0.1:4000/#f", false},
        {"http://127.0.0.1.example.com:4000", false},
        {"127.0.0.1:4000", false},
        {"not a url", false},
    };
    for (auto [value, ok] : cases) {
        auto r = automation_services(true, value);
        EXPECT_EQ(r.has_value(), ok) << value;
        if (!r) {
            // The error has to name the variable, so that whoever started the program knows which
            // setting was refused.
            EXPECT_NE(r.error().to_string().find("ORVEL_AUTOMATION_SERVICES"), std::string::npos);
        }
    }
}

TEST(AutomationServices, EveryVendorAndSiteLivesUnderTheBase) {
    auto r = automation_services(true, "http://127.0.0.1:4000/");
    // Both layers are checked because the double dereference below is undefined if either is
    // empty.
    ASSERT_TRUE(r && r->has_value());
    const auto& s = **r;
    // The trailing slash of the input is dropped; kept, it would give "//groq" in the joined
    // addresses.
    EXPECT_EQ(s.base, "http://127.0.0.1:4000");
    EXPECT_EQ(s.endpoints.speech.groq, "http://127.0.0.1:4000/groq");
    EXPECT_EQ(s.endpoints.speech.openai, "http://127.0.0.1:4000/openai");
    EXPECT_EQ(s.endpoints.speech.gemini, "http://127.0.0.1:4000/gemini/v1beta");
    // A vendor's chat and speech bases can differ: for this one speech ends at /groq while chat
    // goes on to /groq/openai/v1.
    EXPECT_EQ(s.endpoints.chat.groq, "http://127.0.0.1:4000/groq/openai/v1");
    EXPECT_EQ(s.endpoints.chat.anthropic, "http://127.0.0.1:4000/anthropic/v1");
    EXPECT_EQ(s.endpoints.web.instant_answer, "http://127.0.0.1:4000/duckduckgo");
    EXPECT_EQ(s.endpoints.web.encyclopedia, "http://127.0.0.1:4000/wikipedia");
    EXPECT_EQ(s.downloads.sherpa_models_base, "http://127.0.0.1:4000/models/sherpa");
    EXPECT_EQ(s.downloads.whisper_release_base, "http://127.0.0.1:4000/releases/whisper");
    // Nothing of the vendors' own hosts is left.
    for (const auto& url :
         {s.endpoints.speech.xai, s.endpoints.speech.deepgram, s.endpoints.speech.assemblyai,
          s.endpoints.speech.elevenlabs, s.endpoints.chat.openai, s.endpoints.chat.gemini,
          s.endpoints.chat.openrouter, s.downloads.whisper_models_base,
          s.downloads.sherpa_release_base})
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:4000/")) << url;
}

}  // namespace
}  // namespace orvel::app
