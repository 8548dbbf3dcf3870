#pragma once
// The phase trace: with the environment variable TAVVY_TRACE=1, a command writes each of its
// phases and how long it took with OutputDebugString (a debugger, DebugView, or Wine's
// WINEDEBUG=+debugstr shows them), one line per phase:
//   Tavvy Capture: detect 212.4 ms
// and a last line with the whole command ("total").
#include <windows.h>

#include <string>

namespace tavvy::win {

// One command's trace; the phases in between report to it through tracePhase. Does nothing
// unless TAVVY_TRACE is "1" when the command starts.
class CommandTrace {
public:
    explicit CommandTrace(const char* command) noexcept;
    ~CommandTrace();  // writes the total, also when the command failed
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

    // Ends the phase that began at the previous mark (or at the start) and writes its line.
    void phase(const char* name) noexcept;

private:
    std::string command_;
    bool enabled_ = false;
    LARGE_INTEGER frequency_{}, start_{}, last_{};
    CommandTrace* outer_ = nullptr;
};

// The phase of the command running on this thread, if it is traced.
void tracePhase(const char* name) noexcept;

}  // namespace tavvy::win
