// Child programs run with an argument list (never through a shell) and
// waited for with a time limit: what the desktop window's tools need.
#pragma once

#include <string>
#include <vector>

namespace kv {

// Exit code of a program that was still running when its wait ran out.
inline constexpr int kStillRunning = 259;

struct TChildRun {
    std::vector<std::string> Args;  // Args[0] is the program, looked up in PATH without a slash
    int TimeoutMs = 0;
    std::string WorkDir;         // empty: this process's folder
    bool CaptureOutput = false;  // standard output and error into Output
    std::string Output;
};

// Runs the program and waits for it: its exit code; -1 when it could not be
// started (or ended by a signal); kStillRunning when it outlived its wait (it
// is left running and reaped by a later call). Without CaptureOutput the
// child's output is discarded.
int RunChildProgram(TChildRun& run);

// Starts the program and returns without waiting; false when it cannot start.
// The child is reaped by a later call of either routine.
bool StartChildProgram(const std::vector<std::string>& args);

// The system's error number of the last start that failed on this thread.
int LastChildStartError();

// The first executable file of that name in the folders of PATH; empty when none.
std::string FindInPath(const std::string& name);

}  // namespace kv
