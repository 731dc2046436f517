/*
 * Runs other programs, either waiting for them with a time limit or leaving them to run. Both ways
 * start the child through Spawn. A child that is not waited for to its end goes into the shared
 * list gLeft, and the next run or start collects its exit status through ReapLeft. A child that
 * outlives the limit is not killed.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/UniqueFd.h"

namespace kv {
namespace {

// Children left running past their wait, or started without one: reaped on
// every later call so none of them stays a zombie.
std::mutex gLeftLock;
// Touched only with gLeftLock held, as calls may come from several threads.
std::vector<pid_t> gLeft;
// Per thread, so LastChildStartError answers for the calling thread's own last start.
thread_local int tLastStartError = 0;

void ReapLeft() {
    std::lock_guard lock(gLeftLock);
    // waitpid gives 0 for a child that still runs, which keeps it in the list. ECHILD means there
    // is nothing left to collect, so that pid is dropped too.
    std::erase_if(gLeft, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

void KeepLeft(pid_t pid) {
    std::lock_guard lock(gLeftLock);
    gLeft.push_back(pid);
}

// Spawns with stdin from /dev/null and stdout/stderr to outFd (or /dev/null).
bool Spawn(const std::vector<std::string>& args, const std::string& workDir, int outFd,
           pid_t& pid) {
    if (args.empty() || args[0].empty()) {
        tLastStartError = ENOENT;
        return false;
    }
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // returns. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        // The copies made as descriptors 1 and 2 do not inherit close-on-exec, so they stay open
        // in the child while the pipe's original ends close.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child inherits the caller's signal mask; the empty set keeps signals blocked in this
    // thread from staying blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A new process group, so a terminal's Ctrl+C in the window's console
    // does not reach the tools it runs.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // posix_spawnp returns the error number itself, which is why rc and not errno is stored.
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    tLastStartError = rc;
    return rc == 0;
}

}  // namespace

int RunChildProgram(TChildRun& run) {
    ReapLeft();
    run.Output.clear();
    int pipeFds[2] = {-1, -1};
    if (run.CaptureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    TUniqueFd readEnd(pipeFds[0]);
    // Without capture both descriptors are -1: Spawn then sends the output to /dev/null and the
    // reading loop is skipped.
    TUniqueFd writeEnd(pipeFds[1]);
    pid_t pid = 0;
    if (!Spawn(run.Args, run.WorkDir, writeEnd.Get(), pid)) return -1;
    // The parent's copy of the write end must be closed, or the read below would never see end of
    // file after the child exits.
    writeEnd.Reset();
    // One deadline covers both reading and waiting for the exit, so time spent on output shortens
    // the wait. A negative limit counts as 0.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, run.TimeoutMs));
    auto leftMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    // The output until the child closes it (or the wait runs out).
    while (readEnd) {
        pollfd p{readEnd.Get(), POLLIN, 0};
        int n = ::poll(&p, 1, leftMs());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[4096];
        ssize_t got = ::read(readEnd.Get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.Output.append(buf, static_cast<size_t>(got));
    }
    // The child may close its output before it exits, so the exit is polled at most 10 ms apart.
    // The status is checked before the time, so a child that has already ended is reported even
    // when no time is left.
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit code and gives -1, the same answer as a failed
        // start.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        int left = leftMs();
        if (left <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
    }
    KeepLeft(pid);
    return kStillRunning;
}

bool StartChildProgram(const std::vector<std::string>& args) {
    ReapLeft();
    pid_t pid = 0;
    if (!Spawn(args, "", -1, pid)) return false;
    // Nobody waits for this child, so its pid is kept for a later ReapLeft.
    KeepLeft(pid);
    return true;
}

int LastChildStartError() {
    return tLastStartError;
}

std::string FindInPath(const std::string& name) {
    // Only bare names are searched for; a name with a slash is already a path.
    if (name.empty() || name.find('/') != std::string::npos) return "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        std::string dir =
            dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        // One past the end stops the loop. For "/bin:/usr/bin", 13 characters long, pos goes 0, 5,
        // 14.
        pos = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        if (dir.empty()) continue;
        std::string full = dir + "/" + name;
        struct stat st {};
        // The execute check alone would also accept a folder, hence the test for a regular file.
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

}  // namespace kv
