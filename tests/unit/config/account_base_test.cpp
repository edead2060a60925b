// The maker's account credential goes only where it cannot be read on the
// way: https, or plain http to this machine.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/provider_keys.hpp"
#include "config/settings_helpers.hpp"
#include "llm/decision_policy.hpp"
#include "llm/resolution.hpp"

namespace orvel::config {
namespace {

TEST(AccountServiceBase, OnlyHttpsOrLoopbackCarriesTheCredential) {
    struct Case {
        std::string url;
        std::optional<std::string> base;
    };
    for (const Case& c : {
             Case{"https://api.example.com//", "https://api.example.com"},
             Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
             Case{"http://localhost", "http://localhost"},
             Case{"http://LOCALHOST:9/", "http://LOCALHOST:9"},
             Case{"http://[::1]:9", "http://[::1]:9"},
             Case{"http://example.com", std::nullopt},
             Case{"http://localhost.evil.example", std::nullopt},
             Case{"http://127.0.0.1@evil.example", std::nullopt},
             // The part before '@' is user information; the host is the one after it.
             Case{"http://127.0.0.1:8080@evil.example/", std::nullopt},
             Case{"ftp://127.0.0.1", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(account_service_base(c.url), c.base) << c.url;
    }
}

// Every road that carries the credential: cloud speech, the cloud language
// model and the decide service.
TEST(AccountServiceBase, NoRoadHandsTheCredentialToAnInsecureBase) {
    AppConfig c;
    c.account_token = "tok";
    c.device_token = "dev";
    c.recipe_library_url = "  https://account.example/  ";
    EXPECT_EQ(llm::decision::endpoint_and_auth_if_allowed(c, false, "en")->endpoint,
              "https://account.example/api/ai/decide");
    ASSERT_TRUE(llm::resolved_orvel_cloud_llm(c));
    EXPECT_EQ(std::get<llm::CloudLlm>(*llm::resolved_orvel_cloud_llm(c)).base_url,
              "https://account.example");

    c.recipe_library_url = "http://account.example";
    EXPECT_FALSE(llm::decision::endpoint_and_auth_if_allowed(c, false, "en"));
    EXPECT_FALSE(llm::resolved_orvel_cloud_llm(c));
    const auto keys = config::effective_provider_keys(c);
    EXPECT_FALSE(keys.contains("orvel_cloud"));
    EXPECT_FALSE(keys.contains("orvel_cloud_base_url"));
}

}  // namespace
}  // namespace orvel::config
