#pragma once
// Cue sounds: plays "sounds/<name>.wav" from the program's resource folder on
// the default output device, on a thread of its own, and calls back once the
// sound is over (or has failed).
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace orvel::audio {

inline constexpr std::string_view kPlaybackLogTarget = "orvel_voice::audio::playback";

// The shell's resolver for read-only files installed with the program.
using ResourceResolver =
    std::function<Result<std::filesystem::path>(const std::filesystem::path& relative)>;

// A resolver for a fixed resource folder; refuses absolute paths and "..".
ResourceResolver resource_folder_resolver(std::filesystem::path folder);

using SoundCallback = std::move_only_function<void()>;

// Succeeds as soon as the cue is handed to the background. Only a path the
// resolver refuses (or a cue name that is not a plain name) fails the call,
// and then the callback is dropped without being run. In every other case the
// callback runs exactly once, on another thread, after the sound has played
// or failed.
Result<void> play_sound_with_callback(const ResourceResolver& resolver, std::string_view name,
                                      SoundCallback callback = nullptr);

}  // namespace orvel::audio
