#pragma once
// The record of a request the loopback HTTP and HTTPS servers read whole.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "peers/http_server.hpp"

namespace orvel::test {

// Its body is moved into the record.
ReceivedRequest received_request(boost::beast::http::request<boost::beast::http::string_body>& msg);

}  // namespace orvel::test
