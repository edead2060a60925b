#include "net/connection_pool.hpp"

#include <algorithm>
#include <iterator>

namespace orvel::net {

namespace {

// A cache serves one request at a time; a redirect to a second host or a
// dead connection being replaced needs a little room beside the live one.
constexpr long kConnectionsPerCache = 4;

}  // namespace

void curl_global_ready() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ConnectionPool::Cache {
    CURLM* multi = nullptr;
    std::string origin;
    std::chrono::steady_clock::time_point last_used;
};

void ConnectionPool::CacheDeleter::operator()(Cache* cache) const {
    if (cache->multi) curl_multi_cleanup(cache->multi);
    delete cache;
}

ConnectionPool::ConnectionPool(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
    // The pool's handles are cleaned up before curl's TLS library is.
    curl_global_ready();
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease::~Lease() {
    if (pool_ && cache_) pool_->give_back(std::move(cache_));
}

CURLM* ConnectionPool::Lease::multi() const {
    return cache_ ? cache_->multi : nullptr;
}

ConnectionPool::Lease ConnectionPool::take(std::string_view origin) {
    std::vector<CachePtr> expired;
    CachePtr chosen;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto& cache : idle_) {
            if (now - cache->last_used >= idle_limit_) expired.push_back(std::move(cache));
        }
        std::erase_if(idle_, [](const CachePtr& c) { return !c; });
        auto same = std::find_if(idle_.rbegin(), idle_.rend(),
                                 [&](const CachePtr& c) { return c->origin == origin; });
        if (same != idle_.rend()) {
            chosen = std::move(*same);
            idle_.erase(std::next(same).base());
        } else if (!idle_.empty()) {
            chosen = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // Expired caches close their connections here, outside the lock.
    expired.clear();
    if (!chosen) {
        chosen.reset(new Cache);
        chosen->multi = curl_multi_init();
        if (!chosen->multi) return Lease();
        curl_multi_setopt(chosen->multi, CURLMOPT_MAXCONNECTS, kConnectionsPerCache);
    }
    chosen->origin = std::string(origin);
    return Lease(this, std::move(chosen));
}

void ConnectionPool::give_back(CachePtr cache) {
    cache->last_used = std::chrono::steady_clock::now();
    CachePtr surplus;
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(cache));
        if (idle_.size() > kMaxIdleCaches) {
            surplus = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
    }
}

}  // namespace orvel::net
