// The custom-dictionary commands as the windows call them: through the
// program's command table, on a real data.db in a private data directory.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "commands/command_rows.hpp"
#include "ipc/dispatcher.hpp"
#include "peers/db_env.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {
namespace {

using namespace std::chrono_literals;

// googletest runs TearDown once, after the last test, so the runtime stays up between tests and is
// stopped before the process leaves main.
class RuntimeEnvironment : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
// Initialised before main, so the environment is registered before the tests start. googletest
// owns and deletes the object; the pointer exists only to carry the initialiser.
const auto* const kRuntimeEnv = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// "ERR:" and the error text, or the reply's JSON text.
std::string call(const std::string& command, const std::string& args_json) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ipc::Answer> answer;
    };
    // Shared with the responder's lambda: a reply that comes after the ten-second wait has given
    // up still writes to live memory, not to a finished stack frame.
    auto wait = std::make_shared<Wait>();
    auto payload = ipc::Payload::parse(args_json);
    EXPECT_TRUE(payload) << args_json;
    ipc::IpcCall c{command, payload ? std::move(*payload) : ipc::Payload{}, "main", nullptr,
                   ipc::Responder(command, [wait](ipc::Answer a) {
                       std::lock_guard lock(wait->m);
                       wait->answer = std::move(a);
                       wait->cv.notify_all();
                   })};
    // The lock is taken only after this returns, so a command that replies from inside the
    // dispatch does not block on a mutex held by its own caller.
    EXPECT_TRUE(commands::dispatch_command(c)) << command;
    std::unique_lock lock(wait->m);
    // The predicate is tested before sleeping, so a reply that came during the dispatch is not
    // missed. On a timeout the text returned fails the comparison instead of hanging the run.
    if (!wait->cv.wait_for(lock, 10s, [&] { return wait->answer.has_value(); })) return "NO ANSWER";
    return *wait->answer ? (*wait->answer)->json_text() : "ERR:" + wait->answer->error();
}

// dump() adds the quotes and escapes control characters, so a tab or newline in a term still makes
// valid JSON arguments.
std::string quoted(const std::string& s) {
    return nlohmann::json(s).dump();
}

TEST(DictionaryCommands, BlankTermsNeverOpenTheDatabase) {
    test::DataDirEnv env;
    // The last term is a no-break space, so trimming ASCII blanks alone would not be enough to
    // reject it.
    for (const char* term : {"", "   ", "\t\n", "\u00a0"}) {
        EXPECT_EQ(call("add_dictionary_entry", "{\"term\":" + quoted(term) + "}"),
                  "ERR:Term cannot be empty")
            << term;
    }
    // Checked before the listing below, because that call is free to open the database and create
    // the file.
    EXPECT_FALSE(std::filesystem::exists(env.data_db()));
    EXPECT_EQ(call("get_dictionary_entries", "{}"), "[]");
}

TEST(DictionaryCommands, AddRenameDeleteAsTheWindowSeesThem) {
    test::DataDirEnv env;
    const std::string dup = "ERR:That word or phrase is already in your dictionary";
    const std::string missing = "ERR:Dictionary entry not found";
    // Not "already in your dictionary": the product name is never listed there.
    const std::string own_name =
        "ERR:Orvel always recognises its own name, so it needs no dictionary entry";

    const auto added = call("add_dictionary_entry", R"({"term":"  hello  "})");
    ASSERT_FALSE(added.starts_with("ERR:")) << added;
    // The reply is a JSON string; parsing takes off its quotes so that the id can be spliced into
    // later arguments.
    const std::string id = nlohmann::json::parse(added).get<std::string>();

    struct Step {
        std::string command, args, expected;
    };
    // The steps run in order on one database, each on what the last one left. "Hello" is refused
    // as a new term because case is ignored against "hello", yet the same text is accepted as a
    // rename, since the only match is the row being renamed.
    const std::vector<Step> steps = {
        {"add_dictionary_entry", R"({"term":"Hello"})", dup},
        {"add_dictionary_entry", R"({"term":" ORVEL "})", own_name},
        {"update_dictionary_entry", R"({"id":")" + id + R"(","term":"orvel"})", own_name},
        {"update_dictionary_entry", R"({"id":")" + id + R"(","term":" Hello "})", "null"},
        {"update_dictionary_entry", R"({"id":")" + id + R"(","term":"  "})",
         "ERR:Term cannot be empty"},
        {"update_dictionary_entry", R"({"id":"no-such-id","term":"x"})", missing},
        {"add_dictionary_entry", R"({})",
         "ERR:invalid args `term` for command `add_dictionary_entry`: command "
         "add_dictionary_entry missing required key term"},
        {"delete_dictionary_entry", R"({"id":")" + id + R"("})", "null"},
        {"delete_dictionary_entry", R"({"id":")" + id + R"("})", missing},
        {"update_dictionary_entry", R"({"id":")" + id + R"(","term":"again"})", missing},
        {"get_dictionary_entries", "{}", "[]"},
    };
    // Must come before the loop, which renames the entry. It shows that "  hello  " was stored
    // without its outer spaces.
    EXPECT_EQ(nlohmann::json::parse(call("get_dictionary_entries", "{}"))[0]["term"], "hello");
    for (const auto& s : steps) {
        EXPECT_EQ(call(s.command, s.args), s.expected) << s.command << " " << s.args;
    }
    // Re-adding the deleted text makes a new row; the deleted one stays for sync.
    const auto again = call("add_dictionary_entry", R"({"term":"Hello"})");
    ASSERT_FALSE(again.starts_with("ERR:")) << again;
    EXPECT_NE(nlohmann::json::parse(again).get<std::string>(), id);
    const auto listed = nlohmann::json::parse(call("get_dictionary_entries", "{}"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["term"], "Hello");
    // A direct connection sees the row that the listing leaves out: one entry listed, two in the
    // table.
    auto raw = test::raw_connection(env.data_db());
    EXPECT_EQ(test::count_sql(raw, "SELECT COUNT(*) FROM dictionary"), 2);
}

TEST(DictionaryCommands, ReplacementPatternCheck) {
    struct Case {
        const char* args;
        const char* expected_prefix;
    };
    // The same unbalanced text fails as a regular expression and passes as plain text. A blank
    // pattern is refused in both modes, and leaving out isRegex is an argument error, not a
    // default.
    for (const auto& c : {
             Case{R"({"pattern":"(unbalanced","isRegex":true})", "ERR:Invalid pattern: "},
             Case{R"({"pattern":"(unbalanced","isRegex":false})", "null"},
             Case{R"({"pattern":" colou?r ","isRegex":true})", "null"},
             Case{R"({"pattern":"   ","isRegex":true})", "ERR:Word or phrase cannot be empty"},
             Case{R"({"pattern":"","isRegex":false})", "ERR:Word or phrase cannot be empty"},
             Case{R"({"pattern":"x"})", "ERR:invalid args `isRegex`"},
         }) {
        const auto got = call("validate_replacement_pattern", c.args);
        EXPECT_TRUE(got.starts_with(c.expected_prefix)) << c.args << " -> " << got;
        // A prefix match would also accept a message that ends after the colon, so this asks for
        // some reason text behind it without fixing its wording.
        if (std::string(c.expected_prefix) == "ERR:Invalid pattern: ") {
            EXPECT_GT(got.size(), std::string(c.expected_prefix).size()) << got;
        }
    }
}

}  // namespace
}  // namespace orvel::commands
