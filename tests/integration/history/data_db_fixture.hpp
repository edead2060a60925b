#pragma once
// A private data directory with data.db open on it, for the history tests.
#include <gtest/gtest.h>

#include <optional>

#include "db/database.hpp"
#include "peers/db_env.hpp"

namespace orvel::history::fixtures {

class DataDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = db::open_db();
        ASSERT_TRUE(c) << c.error().message();
        conn_.emplace(std::move(*c));
    }
    db::Connection& db() { return *conn_; }

    test::DataDirEnv env;

private:
    std::optional<db::Connection> conn_;
};

}  // namespace orvel::history::fixtures
