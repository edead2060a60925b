/*
 * Carries a cue from its name to the speaker in three hops: the caller's thread checks the name
 * and resolves the path, the blocking pool reads the file, and a detached thread opens the output,
 * decodes and plays. A shared job travels along with the path, the name and the callback. Errors
 * after the first hop are only logged, and the path that ends the cue calls the job's finish.
 */
#include "audio/playback.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/alsa_layer.hpp"
#include "audio/wav.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {
namespace {

// Without dots and slashes in the name, the path built from it stays a single file name:
// "rec-start_2" passes, while "../beep", "Beep" and a name of 65 characters do not.
bool plain_cue_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Runs the callback once, whichever way the cue ends.
struct Job {
    std::filesystem::path path;
    std::string name;
    SoundCallback callback;

    void finish() {
        if (callback) {
            // Moved out and cleared before the call, so a second finish, even one made from within
            // the callback, finds nothing to run.
            auto cb = std::move(callback);
            callback = nullptr;
            cb();
        }
    }
};

// Returns early on failure without touching the callback; the calling thread function runs finish
// afterwards in either case.
void play_on_this_thread(const std::vector<std::uint8_t>& bytes, Job& job) {
    auto out = alsa::open_default_output_stream();
    if (!out) {
        log::error(kPlaybackLogTarget, "Failed to open default audio OutputStream for {}: {}",
                   job.name, out.error().message());
        return;
    }
    auto sound = decode_wav(bytes);
    if (!sound) {
        log::error(kPlaybackLogTarget, "Failed to decode sound data for {}: {}", job.name,
                   sound.error().message());
        return;
    }
    if (auto r = (*out)->play_to_end(*sound); !r) {
        log::error(kPlaybackLogTarget, "Failed to create audio Sink for {}: {}", job.name,
                   r.error().message());
    }
}

void read_and_play(std::shared_ptr<Job> job) {
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(job->path, std::ios::binary);
        if (in) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // A file that could not be opened has its fail bit set without end-of-file, so it lands
        // here and the cue ends without a playback thread.
        if (!in && !in.eof()) {
            const int err = errno;
            log::error(kPlaybackLogTarget, "Failed to read sound file \"{}\": {}",
                       job->path.string(), std::strerror(err ? err : EIO));
            job->finish();
            return;
        }
    }
    try {
        // Playing blocks until the sound is over, so it gets its own thread and the pool's worker
        // is free again after the read.
        std::thread([job, bytes = std::move(bytes)]() mutable {
            play_on_this_thread(bytes, *job);
            job->finish();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread for the sound: skip it, but the caller still hears back.
        log::error(kPlaybackLogTarget, "Failed to start playback of {}: {}", job->name, e.what());
        job->finish();
    }
}

}  // namespace

ResourceResolver resource_folder_resolver(std::filesystem::path folder) {
    return [folder = std::move(folder)](
               const std::filesystem::path& rel) -> Result<std::filesystem::path> {
        if (rel.is_absolute()) return fail("absolute resource path");
        // Compared part by part: "sounds/../x" is refused, while a file called "a..b" is fine.
        for (const auto& part : rel) {
            if (part == "..") return fail("resource path leaves the resource folder");
        }
        if (folder.empty()) return fail("no resource folder");
        return folder / rel;
    };
}

Result<void> play_sound_with_callback(const ResourceResolver& resolver, std::string_view name,
                                      SoundCallback callback) {
    if (!plain_cue_name(name)) {
        return fail(fmt::format("Failed to resolve sound path: invalid cue name \"{}\"", name));
    }
    // Calling an empty std::function would throw, so a missing resolver becomes an ordinary error.
    // The name "beep" asks for "sounds/beep.wav".
    auto path = resolver ? resolver(std::filesystem::path("sounds") / (std::string(name) + ".wav"))
                         : Result<std::filesystem::path>(fail("no resource resolver"));
    if (!path) return fail("Failed to resolve sound path: " + path.error().to_string());

    auto job = std::make_shared<Job>(Job{std::move(*path), std::string(name), std::move(callback)});
    boost::asio::post(runtime::blocking_pool(), [job] { read_and_play(job); });
    return {};
}

}  // namespace orvel::audio
