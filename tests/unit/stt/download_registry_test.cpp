// The engine manager's registry of running downloads: one per key, a cancel
// that only fires the token, and an end that removes only its own key.
#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::stt {
namespace {

TEST(DownloadRegistry, CancelFiresTheTokenAndKeepsTheKeyUntilItsDownloadEnds) {
    test::IsolatedEnv env{"orvel-registry"};
    LocalModelManager manager;
    auto first = manager.begin_download("model:sensevoice");
    ASSERT_TRUE(first);
    EXPECT_FALSE(manager.cancel_download("model:whisper_base"));

    EXPECT_TRUE(manager.cancel_download("model:sensevoice"));
    EXPECT_TRUE(first->is_cancelled());
    EXPECT_TRUE(manager.is_downloading("model:sensevoice")) << "still winding down";
    auto during = manager.begin_download("model:sensevoice");
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().to_string(), "already_downloading:model:sensevoice");

    manager.end_download("model:sensevoice", *first);
    EXPECT_FALSE(manager.is_downloading("model:sensevoice"));
    EXPECT_FALSE(manager.cancel_download("model:sensevoice"));
}

TEST(DownloadRegistry, AnEndNeverRemovesAnotherDownloadsKey) {
    test::IsolatedEnv env{"orvel-registry"};
    LocalModelManager manager;
    auto first = manager.begin_download("runtime:sherpa-onnx");
    ASSERT_TRUE(first);
    // Aborted the old way: the key goes at once and a second download starts.
    EXPECT_TRUE(manager.abort_download("runtime:sherpa-onnx"));
    auto second = manager.begin_download("runtime:sherpa-onnx");
    ASSERT_TRUE(second);
    // The first download's end comes late and leaves the second registered.
    manager.end_download("runtime:sherpa-onnx", *first);
    EXPECT_TRUE(manager.is_downloading("runtime:sherpa-onnx"));
    EXPECT_TRUE(manager.cancel_download("runtime:sherpa-onnx"));
    EXPECT_TRUE(second->is_cancelled());
    manager.end_download("runtime:sherpa-onnx", *second);
    EXPECT_FALSE(manager.is_downloading("runtime:sherpa-onnx"));
}

TEST(DownloadRegistry, AFinishedDownloadReadsStoppedOnlyWhereItWasRecordedAbsent) {
    test::IsolatedEnv env{"orvel-registry"};
    LocalModelManager manager;
    manager.set_status("sensevoice", ModelStatus::not_installed());
    manager.note_installed("sensevoice");
    EXPECT_EQ(manager.get_status("sensevoice"), ModelStatus::stopped());

    manager.set_status("whisper_base", ModelStatus::running());
    manager.note_installed("whisper_base");
    EXPECT_EQ(manager.get_status("whisper_base"), ModelStatus::running());

    manager.set_status("moonshine_small", ModelStatus::error("Invalid model layout: x"));
    manager.note_installed("moonshine_small");
    EXPECT_EQ(manager.get_status("moonshine_small").kind, ModelStatus::Kind::Error);
}

}  // namespace
}  // namespace orvel::stt
