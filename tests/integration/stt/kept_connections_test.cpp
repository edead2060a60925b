// Cloud speech clients keep their connections across dictations: each
// dictation builds a new provider, and its client reaches the service over
// the connection the last one left open.
#include <gtest/gtest.h>

#include "net/connection_pool.hpp"
#include "peers/tls_http_server.hpp"
#include "stt/cloud/cloud_common.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;

TEST(KeptSpeechConnections, ClientsOfSuccessiveDictationsShareOneConnection) {
    test::TlsHttpServer service;
    service.on("POST", "/v1/audio/transcriptions", test::Reply::json(200, {{"text", "hi"}}));
    ASSERT_TRUE(cloud::speech_connection_pool());
    EXPECT_EQ(cloud::speech_connection_pool()->idle_limit(), 90s);
    // Three dictations, three providers, each with the client the providers
    // build (a time-out of its own, the speech pool).
    for (const auto timeout : {45s, 45s, 60s}) {
        auto options = cloud::client_options(timeout);
        options.ca_file = service.ca_file();
        const net::HttpClient client(options);
        net::Request request = net::Request::post(service.url("/v1/audio/transcriptions"));
        net::Multipart form;
        form.add_file("file", std::string(64, 'x'), "audio.wav", "audio/wav");
        request.set_multipart(std::move(form));
        auto reply = cloud::send(client, request);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_EQ(service.request_count(), 3u);
    EXPECT_EQ(service.accepted_connections(), 1u);
}

}  // namespace
}  // namespace orvel::stt
