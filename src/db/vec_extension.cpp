/*
 * Finds the vector extension on disk, loads it with dlopen and registers its entry point with
 * SQLite, at most once per process. The outcome sits in one shared state behind a mutex, which the
 * availability and status queries also take. Registration has to come before the connections that
 * need the module are opened, since SQLite runs automatic extensions when a connection opens.
 */
#include "db/vec_extension.hpp"

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "log/log.hpp"

namespace orvel::db {
namespace {

constexpr const char* kTarget = "orvel_voice::db";

struct VecState {
    // Set once an attempt has begun, even one that fails; `available` tells whether it worked.
    bool registered = false;  // VEC_EXTENSION_REGISTERED
    bool available = false;
    std::string status = "not loaded yet";
};

std::mutex& vec_mutex() {
    static std::mutex m;
    return m;
}

VecState& vec_state() {
    static VecState s;
    return s;
}

std::filesystem::path program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

using EntryPoint = int (*)(sqlite3*, char**, const sqlite3_api_routines*);

}  // namespace

std::vector<std::filesystem::path> vec_extension_search_path() {
    std::vector<std::filesystem::path> out;
    if (const char* over = std::getenv("ORVEL_SQLITE_VEC")) {
        // A variable that is set but empty leaves the list empty, which register_locked reports as
        // a search that is switched off.
        if (*over) out.emplace_back(over);
        return out;
    }
    auto dir = program_dir();
    if (!dir.empty()) {
        out.push_back(dir / "vec0.so");
        // For a program in /usr/bin this gives /usr/lib/orvel-voice/vec0.so.
        out.push_back((dir / ".." / "lib" / "orvel-voice" / "vec0.so").lexically_normal());
    }
#ifdef ORVEL_INSTALL_LIBDIR
    out.push_back(std::filesystem::path(ORVEL_INSTALL_LIBDIR) / "orvel-voice" / "vec0.so");
#endif
#ifdef ORVEL_DEV_RUNTIME_DIR
    out.push_back(std::filesystem::path(ORVEL_DEV_RUNTIME_DIR) / "sqlite-vec" / "vec0.so");
#endif
    return out;
}

namespace {

// Loads and registers under the guard; returns the warning to log (outside
// the guard, since logging may open the database itself).
std::string register_locked(VecState& st) {
    std::string tried;
    for (const auto& candidate : vec_extension_search_path()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) {
            tried += tried.empty() ? candidate.string() : ", " + candidate.string();
            continue;
        }
        // The handle is kept for the life of the process: SQLite calls into it
        // on every connection.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A file that exists but does not load ends the search; later candidates are not tried.
        if (!handle) {
            st.status = "could not load " + candidate.string() + ": " + dlerror();
            return st.status;
        }
        auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "sqlite3_vec_init"));
        if (!entry) {
            st.status = candidate.string() + " has no sqlite3_vec_init";
            return st.status;
        }
        // SQLite declares the parameter as a function without arguments but calls it with the
        // three of EntryPoint, hence the cast.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(entry));
        st.available = true;
        st.status = "loaded from " + candidate.string();
        return {};
    }
    st.status = tried.empty() ? std::string("vec0.so search is switched off (ORVEL_SQLITE_VEC)")
                              : "vec0.so not found (looked in " + tried + ")";
    return st.status;
}

}  // namespace

Result<void> ensure_vec_extension_registered() {
    std::string warning;
    {
        // Declared outside the try block so that the mutex stays held after it, through the check
        // and the registration.
        std::unique_lock<std::mutex> lock;
        try {
            lock = std::unique_lock(vec_mutex());
        } catch (const std::system_error& e) {
            return fail(std::string("lock: ") + e.what());
        }
        auto& st = vec_state();
        if (st.registered) return {};
        // Set before the attempt, so a failure is neither retried nor logged again by later calls.
        st.registered = true;
        warning = register_locked(st);
    }
    if (!warning.empty()) log::error(kTarget, "Vector search is unavailable: {}", warning);
    return {};
}

bool vec_extension_available() {
    std::lock_guard lock(vec_mutex());
    return vec_state().available;
}

std::string vec_extension_status() {
    std::lock_guard lock(vec_mutex());
    return vec_state().status;
}

}  // namespace orvel::db
