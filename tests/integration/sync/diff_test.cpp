// Collecting push items from a real data.db and the settings, and settling
// them after a push.
#include "sync/diff.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "db/database.hpp"
#include "db/dictionary.hpp"
#include "db/entries.hpp"
#include "peers/db_env.hpp"

namespace orvel::sync {
namespace {

using config::AppConfig;
using nlohmann::json;

class SyncDiffTest : public ::testing::Test {
protected:
    test::DataDirEnv data;
    db::Connection conn = *db::open_db_at(data.data_db());
    AppConfig settings =
        AppConfig::default_config("2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00");

    std::vector<PushItem> collect() {
        auto items = collect_push_items(conn, settings, "secret");
        EXPECT_TRUE(items) << (items ? "" : items.error().message());
        return items.value_or(std::vector<PushItem>{});
    }
    static std::vector<std::string> buckets(const std::vector<PushItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.bucket + "/" + i.id);
        return out;
    }
};

TEST_F(SyncDiffTest, CleanSettingsSendOnlyTheDatabaseAndPendingDeletions) {
    EXPECT_TRUE(collect().empty());
    settings.sync_pending_mode_deletes = {"m-old"};
    settings.sync_pending_command_deletes = {"c-old"};
    auto items = collect();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].bucket, "modes");
    EXPECT_EQ(items[0].deleted, 1);
    EXPECT_EQ(items[0].payload, "{}");
    EXPECT_EQ(items[1].bucket, "commands");
    EXPECT_EQ(items[0].updated_at, items[1].updated_at);
    EXPECT_TRUE(items[0].updated_at.ends_with("+00:00"));
}

TEST_F(SyncDiffTest, EntriesTermsAndTheirDeletionsInOrder) {
    ASSERT_TRUE(db::create_entry(conn, test::sample_entry("note-1")));
    ASSERT_TRUE(db::create_entry(conn, test::sample_entry("task-1", "task")));
    ASSERT_TRUE(db::create_entry(conn, test::sample_entry("hist-1", "history")));
    ASSERT_TRUE(db::create_entry(conn, test::sample_entry("gone")));
    ASSERT_TRUE(db::delete_entry_with_options(conn, "gone", true));
    auto live = db::add_dictionary_entry(conn, "Postgres");
    auto dead = db::add_dictionary_entry(conn, "Mysql");
    ASSERT_TRUE(live && dead);
    ASSERT_TRUE(db::delete_dictionary_entry(conn, *dead));

    auto items = collect();
    ASSERT_EQ(items.size(), 5u) << ::testing::PrintToString(buckets(items));
    EXPECT_EQ(items[0].bucket + "/" + items[0].id, "entries/gone");
    EXPECT_EQ(items[0].deleted, 1);
    std::set<std::string> ids;
    for (const auto& i : items) ids.insert(i.id);
    EXPECT_TRUE(ids.contains("note-1"));
    EXPECT_TRUE(ids.contains("task-1"));
    EXPECT_FALSE(ids.contains("hist-1"));
    for (const auto& i : items) {
        if (i.id == *live) {
            EXPECT_FALSE(i.deleted);
            auto p = json::parse(i.payload);
            EXPECT_EQ(p["term"], "Postgres");
            EXPECT_TRUE(p["deleted_at"].is_null());
            EXPECT_EQ(i.payload.find(' '), std::string::npos);
        }
        if (i.id == *dead) {
            EXPECT_EQ(i.deleted, 1);
            EXPECT_EQ(i.payload, "{}");
        }
        if (i.id == "note-1") {
            EXPECT_EQ(i.updated_at, "2024-05-01T11:00:00+00:00");
        }
    }

    // Settling marks everything travelled; a term restored meanwhile stays.
    test::exec_sql(conn, "UPDATE dictionary SET deleted_at = NULL WHERE id = '" + *dead + "'");
    ASSERT_TRUE(finalize_after_push(conn, settings, items));
    EXPECT_EQ(test::count_sql(conn, "SELECT COUNT(*) FROM sync_pending_deletes"), 0);
    EXPECT_EQ(test::count_sql(conn,
                              "SELECT COUNT(*) FROM entries WHERE sync_status = 'pending' "
                              "AND entry_type != 'history'"),
              0);
    EXPECT_EQ(test::count_sql(conn, "SELECT COUNT(*) FROM dictionary WHERE id = '" + *dead + "'"),
              1);
    EXPECT_TRUE(collect().size() == 1u);  // the restored term is still pending
}

TEST_F(SyncDiffTest, DirtySettingsSendModesCommandsSettingsAndSealedKeys) {
    settings.sync_config_dirty = true;
    settings.provider_keys = {{"openai", "sk-1"}};
    auto items = collect();
    std::size_t modes = 0, commands = 0;
    for (const auto& i : items) {
        EXPECT_NE(i.bucket + i.id, "modesdefault");
        modes += i.bucket == "modes";
        commands += i.bucket == "commands";
    }
    EXPECT_EQ(modes, settings.modes.size() - 1);
    EXPECT_EQ(commands, settings.commands.size());
    ASSERT_GE(items.size(), 2u);
    const auto& s = items[items.size() - 2];
    const auto& k = items.back();
    EXPECT_EQ(s.bucket + "/" + s.id, "settings/_settings");
    EXPECT_EQ(k.bucket + "/" + k.id, "provider_keys/_keys");
    EXPECT_EQ(s.updated_at, k.updated_at);  // no revision: one clock reading for both
    EXPECT_EQ(k.payload.find("sk-1"), std::string::npos);

    settings.provider_keys = {{"openai", "  "}};
    items = collect();
    EXPECT_NE(items.back().bucket, "provider_keys");

    // A batch holding only a mode deletion still clears the flag; ids go everywhere.
    settings.sync_pending_mode_deletes = {"x", "y", "x"};
    ASSERT_TRUE(finalize_after_push(conn, settings, {PushItem{"modes", "x", "{}", "t", 1}}));
    EXPECT_FALSE(settings.sync_config_dirty);
    EXPECT_EQ(settings.sync_pending_mode_deletes, (std::vector<std::string>{"y"}));
}

}  // namespace
}  // namespace orvel::sync
