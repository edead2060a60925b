// The local model store: the table, where models live, what counts as
// installed, and the sherpa-onnx command line read from a model directory.
#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"

namespace orvel::stt {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders too, so a test can name a nested file directly. The content is a
// dummy, as the tests that use it depend only on which names exist.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
}

TEST(LocalModelTable, FourModelsInOrderWithoutDigests) {
    std::vector<std::string> ids;
    // Collects the ids in table order, so the comparison below fails on a changed order as well as
    // on a missing or added model.
    for (const auto& m : known_models()) {
        ids.push_back(m.id);
        EXPECT_FALSE(m.sha256) << m.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"sensevoice", "whisper_base", "parakeet_tdt_06b",
                                             "moonshine_small"}));
    // The id says small while the archive says tiny, so a file name cannot be worked out from the
    // id and has to come from the table.
    EXPECT_EQ(find_model("moonshine_small")->file_name, "sherpa-onnx-moonshine-tiny-en.tar.bz2");
    EXPECT_EQ(find_model("whisper_base")->url,
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
    EXPECT_FALSE(find_model("whisper_base")->is_archive());
    EXPECT_TRUE(find_model("sensevoice")->is_archive());
    // The lookup is case-sensitive and answers an unknown id with a null pointer, which callers
    // have to test before they use it.
    EXPECT_EQ(find_model("Sensevoice"), nullptr);
}

TEST(LocalModelStore, PathsUnderTheDataHome) {
    test::IsolatedEnv env("orvel-store");
    // With the variable gone the data home falls back to .local/share under HOME, which the
    // expected paths below are built on.
    env.unset("XDG_DATA_HOME");
    const fs::path models = env.home() / ".local/share/orvel/models";
    // An archive model lives in a folder named after its id. A single-file model is stored as a
    // file, and its local name differs from the last part of its URL: ggml-whisper-base.bin
    // against ggml-base.bin.
    EXPECT_EQ(*model_path("sensevoice", *find_model("sensevoice")), models / "sensevoice");
    EXPECT_EQ(*model_path("whisper_base", *find_model("whisper_base")),
              models / "ggml-whisper-base.bin");
    // The unfinished download is named after the archive with .part added, not after the id, so it
    // cannot be taken for the installed folder that is_installed looks for.
    EXPECT_EQ(*download_part_dest("parakeet_tdt_06b", *find_model("parakeet_tdt_06b")),
              models / "sherpa-onnx-parakeet-tdt-06b.tar.bz2.part");
    EXPECT_TRUE(fs::is_directory(models)) << "model_dir creates the folder";
    EXPECT_EQ(*sidecars_dir(), env.home() / ".local/share/orvel/sidecars");

    env.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(*model_dir(), models) << "a relative data home is ignored";
    env.set("XDG_DATA_HOME", (env.root() / "data").string());
    EXPECT_EQ(*model_dir(), env.root() / "data/orvel/models");

    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    // Without HOME the account's home folder is looked up; the data folder
    // still resolves somewhere absolute.
    auto dir = app_data_dir();
    // The account lookup can fail on a machine without a matching user entry, so an error is
    // accepted and only a path that was found is checked.
    if (dir) {
        EXPECT_TRUE(dir->is_absolute());
    }
}

TEST(LocalModelStore, WhatCountsAsInstalled) {
    test::IsolatedEnv env("orvel-store");
    // model_dir() creates the folder, which is why the file below can be written into it without
    // further preparation.
    const fs::path models = *model_dir();
    EXPECT_FALSE(is_installed("sensevoice"));
    EXPECT_FALSE(is_installed(""));
    // The path is right but the type is wrong: a model that comes as an archive needs a directory
    // there. The file has to go before the directory of the same name can be made.
    test::write_file(models / "sensevoice", "a file, not a directory");
    EXPECT_FALSE(is_installed("sensevoice"));
    fs::remove(models / "sensevoice");
    fs::create_directories(models / "sensevoice");
    EXPECT_TRUE(is_installed("sensevoice")) << "an empty directory counts";
    EXPECT_FALSE(is_installed("Sensevoice"));

    // A directory stands where a single file belongs, and it still counts, because for this kind
    // of model only existence is looked at.
    fs::create_directories(models / "ggml-whisper-base.bin");
    EXPECT_TRUE(is_installed("whisper_base")) << "anything at the path counts";
    // Joined to the models folder this path would lead to the directory made above, so the refusal
    // shows that the id is looked up in the table before any path is formed.
    EXPECT_FALSE(is_installed("../models/sensevoice"));
}

TEST(SherpaModelRoot, FindsTokensInTheDirectoryOrItsOneSubdirectory) {
    test::TempDir dir("orvel-root");
    const fs::path flat = dir / "flat";
    touch(flat / "tokens.txt");
    EXPECT_EQ(*sherpa_zipformer_model_root(flat), flat);

    const fs::path nested = dir / "nested";
    touch(nested / "inner/tokens.txt");
    // A loose file beside the subfolder must not count as a second candidate; only directories do.
    touch(nested / "stray.txt");
    EXPECT_EQ(*sherpa_zipformer_model_root(nested), nested / "inner");

    const fs::path two = dir / "two";
    touch(two / "a/tokens.txt");
    // The second folder is empty and the first does hold tokens.txt, yet the result is an error:
    // with more than one subdirectory none is chosen.
    fs::create_directories(two / "b");
    auto r = sherpa_zipformer_model_root(two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Could not find tokens.txt in model directory or its subdir");

    auto file = sherpa_zipformer_model_root(flat / "tokens.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(), "Model path is not a directory");
}

TEST(SherpaServerArgs, TheFormFollowsWhatTheDirectoryHolds) {
    // An empty `error` means that success is expected and `args` is compared; otherwise only the
    // error text is looked at and `args` stays empty.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> args;  // {R} stands for the root
        std::string error;
    };
    // The cases show the order of the decisions: tokens.txt first, then a complete SenseVoice or
    // Moonshine set, and the transducer last, whose first missing part gives the error.
    // Moonshine's encode.int8.onnx does not match encoder*.onnx, so an incomplete set ends with
    // the encoder message.
    const Case cases[] = {
        {"SenseVoice prefers the int8 model",
         {"tokens.txt", "model.int8.onnx", "model.onnx"},
         {"--port=10080", "--tokens={R}/tokens.txt", "--sense-voice-model={R}/model.int8.onnx"},
         ""},
        {"SenseVoice plain model",
         {"tokens.txt", "model.onnx"},
         {"--port=10080", "--tokens={R}/tokens.txt", "--sense-voice-model={R}/model.onnx"},
         ""},
        {"transducer",
         {"tokens.txt", "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"},
         {"--port=10080", "--tokens={R}/tokens.txt", "--encoder={R}/encoder.int8.onnx",
          "--decoder={R}/decoder.int8.onnx", "--joiner={R}/joiner.int8.onnx"},
         ""},
        {"Moonshine",
         {"tokens.txt", "preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx",
          "cached_decode.int8.onnx"},
         {"--port=10080", "--tokens={R}/tokens.txt", "--moonshine-preprocessor={R}/preprocess.onnx",
          "--moonshine-encoder={R}/encode.int8.onnx",
          "--moonshine-uncached-decoder={R}/uncached_decode.int8.onnx",
          "--moonshine-cached-decoder={R}/cached_decode.int8.onnx"},
         ""},
        {"Moonshine without its cached decoder falls through",
         {"tokens.txt", "preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx"},
         {},
         "No encoder*.onnx found in \"{R}\""},
        {"case of the name and extension counts",
         {"tokens.txt", "Encoder.onnx", "encoder.ONNX", "decoder.onnx", "joiner.onnx"},
         {},
         "No encoder*.onnx found in \"{R}\""},
        {"no tokens", {"model.onnx"}, {}, "tokens.txt not found in \"{R}\""},
        {"transducer without joiner",
         {"tokens.txt", "encoder.onnx", "decoder.onnx"},
         {},
         "No joiner*.onnx found in \"{R}\""},
    };
    for (const auto& c : cases) {
        test::TempDir dir("orvel-args");
        const fs::path root = dir.path();
        for (const auto& f : c.files) touch(root / f);
        // Replaces each {R} with the real root, which is known only once the temporary folder
        // exists. The loop searches again from the start each time, so it ends only because the
        // root itself does not contain {R}.
        auto fill = [&](std::string s) {
            for (std::size_t at; (at = s.find("{R}")) != std::string::npos;) {
                s.replace(at, 3, root.string());
            }
            return s;
        };
        auto args = sherpa_zipformer_server_args(root, 10080);
        if (c.error.empty()) {
            ASSERT_TRUE(args) << c.what << ": " << args.error().to_string();
            std::vector<std::string> expected;
            for (const auto& a : c.args) expected.push_back(fill(a));
            // Compares the whole list, so the order of the arguments is fixed along with their
            // content.
            EXPECT_EQ(*args, expected) << c.what;
        } else {
            ASSERT_FALSE(args) << c.what;
            EXPECT_EQ(args.error().to_string(), fill(c.error)) << c.what;
        }
    }
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted_path("/a/b c"), "\"/a/b c\"");
    // Without the C++ escaping the input is /a"b\c, a line break and d. The quote and the
    // backslash each gain a backslash, and the line break becomes the two characters \n.
    EXPECT_EQ(quoted_path("/a\"b\\c\nd"), "\"/a\\\"b\\\\c\\nd\"");
    EXPECT_EQ(quoted_path(std::string("/x\x01", 3)), "\"/x\\u{1}\"");
    // path_text adds no quotes. The byte FF can never occur in UTF-8, so it is replaced by U+FFFD,
    // the bytes EF BF BD, which keeps the text valid for JSON.
    EXPECT_EQ(path_text(std::string("/bad\xff", 5)), "/bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvel::stt
