// Registering the orvel:// scheme with a temporary per-user data folder and
// stand-ins for the two desktop programs that record their arguments.
#include "app/linux_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::app::linux_protocol {
namespace {

namespace fs = std::filesystem;

class SchemeRegistration : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-scheme"};
    fs::path bin = env.make_dir("bin");
    fs::path apps = env.data_home() / "applications";
    fs::path exe = env.make_dir("prefix") / "orvel-voice";

    void SetUp() override {
        fs::create_directories(apps);
        test::write_file(exe, "");
    }
    void stub(const std::string& name) {
        auto record = env.root() / (name + ".args");
        test::write_file(bin / name,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             record.string() + "'\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    std::string recorded(const std::string& name) {
        return test::read_file(env.root() / (name + ".args"));
    }
    void only_stubs_on_path() { env.set("PATH", bin.string()); }
};

TEST_F(SchemeRegistration, HandlerEntryIsWrittenDecoratedAndMadeDefault) {
    stub("xdg-mime");
    stub("update-desktop-database");
    only_stubs_on_path();
    ASSERT_TRUE(register_scheme_handler(exe, apps));
    polish_with({exe, apps, env.root() / "no-packaged.desktop"});

    auto entry = test::read_file(apps / "orvel-voice-handler.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvel;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + exe.string() + "\" %u\n"), std::string::npos) << entry;
    // Hidden by the desktop once the program is gone.
    EXPECT_NE(entry.find("\nTryExec=" + exe.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name=Orvel\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=orvel-voice\n"), std::string::npos) << entry;
    EXPECT_EQ(recorded("update-desktop-database"), apps.string() + "\n");
    EXPECT_EQ(recorded("xdg-mime"),
              "default\norvel-voice-handler.desktop\nx-scheme-handler/orvel\n");
    EXPECT_FALSE(fs::exists(apps / "Orvel.desktop"));

    // Polishing again leaves the decorated entry as it is.
    auto before = fs::last_write_time(apps / "orvel-voice-handler.desktop");
    polish_with({exe, apps, env.root() / "no-packaged.desktop"});
    EXPECT_EQ(fs::last_write_time(apps / "orvel-voice-handler.desktop"), before);
}

// A packaged entry that claims the scheme shows in the menu by itself: a
// per-user copy would outlive the package and hide a later version's entry.
// None is written, and the copies earlier versions wrote are taken away;
// a user's own entry of that name is left alone.
TEST_F(SchemeRegistration, APackagedEntryThatClaimsTheSchemeGetsNoPerUserCopy) {
    stub("xdg-mime");
    stub("update-desktop-database");
    only_stubs_on_path();
    auto packaged = env.root() / "Orvel.desktop";
    const std::string packaged_text =
        "[Desktop Entry]\nName=Orvel\nMIMETYPE=X-SCHEME-HANDLER/ORVEL;\nExec=orvel-voice\n";
    test::write_file(packaged, packaged_text);
    polish_with({exe, apps, packaged});
    EXPECT_FALSE(fs::exists(apps / "Orvel.desktop"));

    struct Case {
        const char* what;
        std::string user_entry;
        bool removed;
    };
    const Case cases[] = {
        {"this package's copy", "[Desktop Entry]\nName=Orvel\nExec=orvel-voice\n", true},
        {"an earlier package's copy",
         "[Desktop Entry]\nName=Orvel\nComment=old\nExec=orvel-voice\n", true},
        {"the user's own entry", "[Desktop Entry]\nName=My Orvel\nExec=orvel-voice --x\n", false},
        {"one with MIME types of its own",
         "[Desktop Entry]\nName=Orvel\nExec=orvel-voice\nMimeType=text/plain;\n", false},
    };
    for (const auto& c : cases) {
        test::write_file(apps / "Orvel.desktop", c.user_entry);
        polish_with({exe, apps, packaged});
        EXPECT_EQ(fs::exists(apps / "Orvel.desktop"), !c.removed) << c.what;
    }

    // A packaged entry without the scheme leaves the folder alone too.
    fs::remove(apps / "Orvel.desktop");
    test::write_file(packaged, "[Desktop Entry]\nMimeType=text/plain;\n");
    polish_with({exe, apps, packaged});
    EXPECT_FALSE(fs::exists(apps / "Orvel.desktop"));
}

TEST_F(SchemeRegistration, MissingProgramsAndEntryAreOnlyDebugLines) {
    only_stubs_on_path();  // an empty folder: neither program exists
    test::LogCapture capture;
    polish_with({exe, apps, env.root() / "none.desktop"});
    EXPECT_TRUE(capture.has(log::Level::Debug, "linux protocol handler desktop missing: "));
    EXPECT_TRUE(capture.has(log::Level::Debug, "update-desktop-database: "));
    EXPECT_TRUE(capture.has(log::Level::Debug, "xdg-mime default: "));
    EXPECT_EQ(capture.count(log::Level::Warn, ""), 0u) << capture.dump();
}

TEST_F(SchemeRegistration, AControlCharacterInThePathIsRefused) {
    auto odd = env.make_dir("odd\nExec=evil") / "orvel-voice";
    auto r = register_scheme_handler(odd, apps);
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(apps / "orvel-voice-handler.desktop"));
}

}  // namespace
}  // namespace orvel::app::linux_protocol
