// A redirect from https to plain http: a release host that sends the engine
// runtime or a model on over http hands it to anyone on the way (both were
// fetched that way and installed). Such a hop is refused before it is made;
// this machine's own addresses may still serve over http, and every hop that
// stays on https is followed. The hosts across the network are addresses of
// a network of the test's own, where a catcher sees any connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "net/download.hpp"
#include "net/http.hpp"
#include "peers/http_server.hpp"
#include "peers/isolated_env.hpp"
#include "peers/private_network.hpp"
#include "peers/tls_http_server.hpp"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

class RedirectScheme : public ::testing::Test {
protected:
    test::NetworkOfItsOwn network;
    test::TlsHttpServer release_host;
    test::HttpServer local_plain;

    void SetUp() override {
        test::make_every_address_local();
        catcher = std::make_unique<test::OutsideCatcher>();
        local_plain.on("GET", "/runtime.tar.bz2", Reply::text(200, "plain body"));
        release_host.on("GET", "/final", Reply::text(200, "tls body"));
    }

    HttpClient client() const {
        ClientOptions options;
        options.ca_file = release_host.ca_file();
        options.timeout = 20s;
        return HttpClient(options);
    }

    void redirect(const std::string& path, const std::string& to) {
        release_host.on("GET", path, Reply::text(302, "").header("Location", to));
    }

    std::unique_ptr<test::OutsideCatcher> catcher;
};

TEST_F(RedirectScheme, AHopThatLeavesHttpsIsRefusedBeforeItIsMade) {
    redirect("/releases/runtime.tar.bz2", "http://192.0.2.7/runtime.tar.bz2?sig=abc");
    redirect("/models/base.bin", "HTTP://mirror.example/base.bin");
    for (const char* path : {"/releases/runtime.tar.bz2", "/models/base.bin"}) {
        SCOPED_TRACE(path);
        auto reply = client().send(Request::get(release_host.url(path)));
        ASSERT_FALSE(reply) << "fetched over http: " << reply->body;
        EXPECT_EQ(reply.error().message.find("transfer failed: refused a redirect from https to "),
                  0u)
            << reply.error().message;
        EXPECT_EQ(reply.error().message.find("sig=abc"), std::string::npos);
    }
    // The download road of the engines and models says the same.
    test::IsolatedEnv env("orvel-redirect");
    const fs::path dest = env.make_dir("models") / "base.bin";
    auto got = download_file(client(), Request::get(release_host.url("/models/base.bin")), dest);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("refused a redirect from https"), std::string::npos);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(catcher->caught().empty()) << catcher->caught().front();
}

TEST_F(RedirectScheme, HopsOnHttpsAndToThisMachineAreFollowed) {
    redirect("/to-tls", release_host.url("/final"));
    redirect("/to-loopback", local_plain.url("/runtime.tar.bz2"));
    struct Case {
        const char* path;
        const char* body;
    };
    for (const Case c : {Case{"/to-tls", "tls body"}, Case{"/to-loopback", "plain body"}}) {
        auto reply = client().send(Request::get(release_host.url(c.path)));
        ASSERT_TRUE(reply) << c.path << ": " << reply.error().message;
        EXPECT_EQ(reply->body, c.body);
    }
    // A service that is plain http from the start is the user's choice.
    local_plain.on("GET", "/hop", Reply::text(302, "").header("Location", "/runtime.tar.bz2"));
    auto plain = client().send(Request::get(local_plain.url("/hop")));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->body, "plain body");
}

}  // namespace
}  // namespace orvel::net
