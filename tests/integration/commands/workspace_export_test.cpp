// The workspace export document against a seeded data.db, and the save
// command with the dialog stood in for.
#include <sys/stat.h>

#include <regex>

#include "commands/workspace_cmds.hpp"
#include "commands_fixture.hpp"
#include "common/rfc3339.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

class WorkspaceExportTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
    }

    // Seven rows: three notes, one of them in the trash, and one each of task, snippet, history
    // and other. The export counts the trashed note but leaves out the type "other", so the tests
    // expect counts of 3, 1, 1 and 1, and five entries once history is excluded.
    void seed() {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().message();
        // A failed ASSERT returns from this lambda alone, so the later rows are still tried; the
        // id in the message tells which one failed.
        auto add = [&](const std::string& id, const std::string& type, const char* updated) {
            auto e = sample_entry(id, type);
            e.updated_at = *parse_rfc3339(updated);
            if (id == "n-trash") e.deleted_at = *parse_rfc3339("2024-05-03T00:00:00Z");
            if (id == "n-new") {
                e.title = "Grüße";
                e.attachments = {"plan.pdf"};
            }
            ASSERT_TRUE(db::insert_entry(*conn, e)) << id;
        };
        add("n-old", "note", "2024-05-01T09:00:00Z");
        add("n-new", "note", "2024-05-02T09:00:00Z");
        add("n-trash", "note", "2024-05-01T12:00:00Z");
        add("t-1", "task", "2024-05-01T09:00:00Z");
        add("s-1", "snippet", "2024-05-01T09:00:00Z");
        add("h-1", "history", "2024-05-01T09:00:00Z");
        add("x-1", "other", "2024-05-01T09:00:00Z");
    }

    // The document with its one varying value fixed.
    static std::string stable(std::string doc) {
        // The pattern needs at least one character between the quotes, so an empty time would stay
        // as it is and fail the golden comparison.
        static const std::regex exported(R"re("exportedAt": "[^"]+")re");
        return std::regex_replace(doc, exported, R"("exportedAt": "<time>")");
    }
};

TEST_F(WorkspaceExportTest, DocumentMatchesTheGoldenFile) {
    seed();
    auto r = call("export_workspace_json", {{"args", json::object()}});
    ASSERT_TRUE(r.ok) << r.text;
    const json reply = r.value();
    EXPECT_EQ(reply["counts"], json({{"note", 3}, {"task", 1}, {"snippet", 1}, {"history", 1}}));
    const std::string doc = reply["json"];
    const std::string golden = read_file(std::filesystem::path(ORVEL_FIXTURE_DIR) / "workspace" /
                                         "export_with_history.json");
    // Compared as raw text, not as parsed JSON, so key order, indentation and the final newline
    // count too.
    EXPECT_EQ(stable(doc), golden);
    // Two backslashes in the note, each written doubled.
    EXPECT_NE(doc.find(R"(%USERPROFILE%\\.orvel\\attachments)"), std::string::npos);
}

TEST_F(WorkspaceExportTest, WithoutHistoryStillCountsIt) {
    seed();
    // The arguments may come by name or by position; both forms must give the same result.
    for (const json& args : {json({{"includeHistory", false}}), json::array({false})}) {
        auto r = call("export_workspace_json", {{"args", args}});
        ASSERT_TRUE(r.ok) << r.text;
        const json doc = json::parse(r.value()["json"].get<std::string>());
        EXPECT_EQ(doc["includeHistory"], false);
        // The counts describe what is stored, not what was exported, so history stays at 1
        // although no such entry follows.
        EXPECT_EQ(doc["counts"]["history"], 1);
        for (const auto& e : doc["entries"]) EXPECT_NE(e["entry_type"], "history");
        EXPECT_EQ(doc["entries"].size(), 5u);
    }
    // In turn: a value of the wrong type, one positional argument too many, and neither an object
    // nor an array.
    for (const json& bad : {json({{"includeHistory", "no"}}), json::array({true, true}), json(3)}) {
        EXPECT_FALSE(call("export_workspace_json", {{"args", bad}}).ok) << bad.dump();
    }
    // Leaving out "args" altogether is an error, while an empty object is accepted.
    EXPECT_FALSE(call("export_workspace_json", json::object()).ok);
}

TEST_F(WorkspaceExportTest, SaveWritesAPrivateFileAndStampsTheSettings) {
    seed();
    // The name has no extension, and the file is read back under exactly this path, so the command
    // must not append one.
    const auto target = data.dir() / "out" / "export";
    std::filesystem::create_directories(target.parent_path());
    std::string suggested;
    settings_services->save_dialog = [&](const std::string& name) {
        suggested = name;
        return std::optional<std::filesystem::path>(target);
    };
    auto r = call("save_workspace_export_to_file", {{"args", json::object()}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value()["note"], 3);
    // regex_match must cover the whole name, as in orvel-workspace-20240501-090000.json.
    EXPECT_TRUE(std::regex_match(suggested, std::regex(R"(orvel-workspace-\d{8}-\d{6}\.json)")));
    const json doc = json::parse(read_file(target));
    EXPECT_EQ(doc["formatVersion"], 1);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(stored().workspace_last_export_at);
    // Nothing but the export itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(WorkspaceExportTest, CancelledDialogWritesNothing) {
    settings_services->save_dialog = [](const std::string&) {
        return std::optional<std::filesystem::path>();
    };
    EXPECT_EQ(call("save_workspace_export_to_file", {{"args", json::object()}}).text,
              "Save cancelled");
    // The export time is stamped only after a save, so a cancelled one must leave it unset.
    EXPECT_FALSE(stored().workspace_last_export_at);
}

TEST_F(WorkspaceExportTest, EmptyDatabaseCountsZero) {
    // No seed here: each kind must appear with a zero rather than be missing.
    EXPECT_EQ(call("get_workspace_export_counts").text,
              R"({"note":0,"task":0,"snippet":0,"history":0})");
}

}  // namespace
}  // namespace orvel::test
