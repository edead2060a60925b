#pragma once
// What sync needs of the running program: the live settings behind their
// lock, the "settings_updated" announcement and the database.
#include <functional>

#include "common/error.hpp"
#include "config/shared_config.hpp"
#include "db/sqlite.hpp"

namespace orvel::sync {

struct SyncHost {
    config::SharedConfigManager* config = nullptr;
    // Tells the windows about a saved record; may be empty.
    std::function<void(const config::AppConfig& saved)> announce;
    // A connection to data.db; db::open_db when empty.
    std::function<Result<db::Connection>()> open_db;

    Result<db::Connection> database() const;
    void announce_saved(const config::AppConfig& saved) const {
        if (announce) announce(saved);
    }
};

}  // namespace orvel::sync
