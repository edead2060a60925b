/*
 * Points the extension path at a missing file, then opens the database and walks through creating,
 * deleting and searching. Entry storage must keep working, while vector search fails with a
 * readable error and the warning is logged once.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/database.hpp"
#include "db/entries.hpp"
#include "db/vec_extension.hpp"
#include "peers/db_env.hpp"

// Runs without the vector extension (ORVEL_SQLITE_VEC set to a missing file
// before the first open of the process): data.db must still work.
namespace orvel::db {
namespace {

class NoVec : public ::testing::Test {
protected:
    // Runs before the fixture object is built, hence before open_db; the final 1 overwrites a
    // value inherited from the environment.
    static void SetUpTestSuite() { ::setenv("ORVEL_SQLITE_VEC", "/nonexistent/vec0.so", 1); }
    test::DataDirEnv env;
};

TEST_F(NoVec, DatabaseWorksAndWarnsOnce) {
    auto& logger = test::CapturingLogger::install();
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_FALSE(vec_extension_available());
    EXPECT_NE(vec_extension_status().find("/nonexistent/vec0.so"), std::string::npos);
    EXPECT_EQ(logger.matching("Vector search is unavailable").size(), 1u);
    EXPECT_EQ(
        test::count_sql(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'vec_entries'"), 0);
    // Both migrations are recorded even though vec_entries was not created.
    EXPECT_EQ(test::count_sql(*conn, "SELECT COUNT(*) FROM _orvel_migrations"), 2);

    auto e = test::sample_entry("n1");
    ASSERT_TRUE(create_entry(*conn, e));
    auto del = delete_entry_with_options(*conn, "n1", true);
    ASSERT_TRUE(del);
    EXPECT_TRUE(*del);
    auto search = search_similar(*conn, {}, 10);
    ASSERT_FALSE(search);
    EXPECT_NE(search.error().message().find("Vector search is unavailable"), std::string::npos);
    // Opening again must not repeat the warning.
    ASSERT_TRUE(open_db());
    EXPECT_EQ(logger.matching("Vector search is unavailable").size(), 1u);
}

}  // namespace
}  // namespace orvel::db
