/*
 * Stages a payload of small applet files and runs test steps in a forked child whose mounts or
 * user can differ from the test's own. The child changes only itself, runs the body under a log
 * capture, sends the captured lines through a pipe and exits with the body's result. The parent
 * reads the pipe to its end, then reaps the child and returns both. Exit codes 90 and 91 mean that
 * the mount or the user change failed, so a body should not return them.
 */
#include "applet_world.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "log/log.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::test::applets {

void write_file_mode(const fs::path& path, const std::string& content, mode_t mode) {
    fs::create_directories(path.parent_path());
    write_file(path, content);
    // The umask does not touch chmod, so the file gets exactly this mode, even if it existed
    // before.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // Zero also stands for a file that is missing or cannot be examined. Links are followed.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

fs::path make_payload(const fs::path& root) {
    const fs::path payload = root / "applets";
    const std::string uuid = "orvel-voice@orvel.org";
    write_file_mode(payload / "gnome" / uuid / "metadata.json",
                    "{\"uuid\": \"" + uuid + "\", \"shell-version\": [\"45\"]}\n");
    write_file_mode(payload / "gnome" / uuid / "extension.js", "// gnome v2\n");
    write_file_mode(payload / "cinnamon" / uuid / "applet.js", "// cinnamon v2\n");
    write_file_mode(payload / "kde/com.orvel.voice.panel/metadata.json", "{\"kde\": 2}\n");
    write_file_mode(payload / "kde/com.orvel.voice.panel/contents/ui/main.qml", "Item {}\n");
    write_file_mode(payload / "mate/orvel-panel-mate.py", "#!/usr/bin/env python3\n", 0644);
    write_file_mode(payload / "mate/org.mate.panel.OrvelApplet.mate-panel-applet", "[Applet]\n");
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    write_file_mode(payload / "xfce/liborvel-panel-xfce.so",
                    std::string("\x7f"
                                "ELF-xfce-v2",
                                11),
                    0644);
    write_file_mode(payload / "xfce/orvel-panel-xfce.desktop", kXfceEntryText);
    write_file_mode(payload / "cosmic/orvel-panel-cosmic", "#!/bin/sh\necho cosmic v2\n", 0700);
    write_file_mode(payload / "cosmic/com.orvel.Voice.Panel.desktop", kCosmicEntryText);
    return payload;
}

void give_to_nobody(const fs::path& root) {
    // Only root may give files away; for any other user this does nothing.
    if (::geteuid() != 0) return;
    if (::lchown(root.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("chown " + root.string());
    // symlink_status does not follow a link, so a link to a folder is handed over itself but its
    // target is not walked.
    if (!fs::is_directory(fs::symlink_status(root))) return;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0)
            throw std::runtime_error("chown " + entry.path().string());
}

namespace {

// Leaves through _exit, so the exit handlers and stdio buffers copied from the test process do not
// run or flush a second time.
[[noreturn]] void child_main(const ChildSetup& setup, const std::function<int()>& body,
                             int report_fd) {
    if (setup.system_share) {
        // The mounts are made private before the bind, or it could spread to the host's namespace.
        // This comes before the user change because mounting needs root.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(setup.system_share->c_str(), "/usr/share", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(90);
    }
    if (setup.unprivileged && ::geteuid() == 0) {
        // Groups go first and the uid last: once the uid is dropped, the process may no longer
        // change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(91);
    }
    int code = 0;
    std::string dump;
    {
        LogCapture capture;
        code = body();
        for (const auto& line : capture.lines())
            dump += std::string(log::level_name(line.level)) + " " + line.target + ": " +
                    line.message + "\n";
    }
    std::size_t done = 0;
    // A pipe may take only part of the text at a time, so the rest is sent in further rounds.
    while (done < dump.size()) {
        const ssize_t n = ::write(report_fd, dump.data() + done, dump.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(code);
}

}  // namespace

ChildOutcome run_in_child(const ChildSetup& setup, const std::function<int()>& body) {
    int fds[2];
    // Close-on-exec keeps programs started by the body from holding the write end open, which
    // would leave the parent waiting for the end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        child_main(setup, body, fds[1]);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buf[4096];
    // Drained before waitpid: a child with more log text than the pipe holds would block in write
    // and never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            outcome.log.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps the default of -1.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

}  // namespace orvel::test::applets
