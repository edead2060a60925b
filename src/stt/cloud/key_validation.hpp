#pragma once
// Whether a cloud speech vendor accepts an API key: one cheap authenticated
// listing request, judged by its status.
#include <chrono>
#include <string>

#include "common/error.hpp"
#include "runtime/runtime.hpp"
#include "stt/cloud/endpoints.hpp"

namespace orvel::stt {

struct KeyCheckOptions {
    ServiceUrls urls;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// true: the vendor accepted the key. false: there is no check for this
// provider id (the maker's cloud, chat-only providers, the local engine).
// An error: the check ran and failed ("API returned 401 Unauthorized", or the
// transport failure, whose text never holds the key).
runtime::Task<Result<bool>> validate_api_key(std::string provider_id, std::string api_key,
                                             KeyCheckOptions options = {});

}  // namespace orvel::stt
