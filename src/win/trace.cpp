/*
 * Times the phases of a command with the performance counter and sends a line for each to the
 * debug output. An enabled CommandTrace makes itself the thread's current one, tracePhase reports
 * to it, and the destructor restores the one before.
 */
#include "win/trace.h"

#include <cstdio>

namespace tavvy::win {

namespace {

thread_local CommandTrace* current = nullptr;

bool traceWanted() noexcept {
    wchar_t value[8] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TAVVY_TRACE", value, 8);
    // n leaves out the terminator, so "10" gives 2 and is refused, as is a value too long for the
    // buffer, for which n is the size needed.
    return n == 1 && value[0] == L'1';
}

double millisecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    // With a frequency of 10,000,000, a difference of 2,124,000 ticks gives 212.4 ms.
    return frequency.QuadPart ? 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart : 0.0;
}

void writeLine(const std::string& command, const char* phase, double ms) noexcept {
    char line[256];
    std::snprintf(line, sizeof line, "Tavvy %s: %s %.1f ms\n", command.c_str(), phase, ms);
    ::OutputDebugStringA(line);
}

}  // namespace

CommandTrace::CommandTrace(const char* command) noexcept : enabled_(traceWanted()) {
    if (!enabled_) return;
    try {
        // Copying the name may throw, and an exception leaving this noexcept constructor would end
        // the program.
        command_ = command;
    } catch (...) {
        enabled_ = false;
        return;
    }
    ::QueryPerformanceFrequency(&frequency_);
    ::QueryPerformanceCounter(&start_);
    last_ = start_;
    outer_ = current;
    current = this;
}

CommandTrace::~CommandTrace() {
    if (!enabled_) return;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    writeLine(command_, "total", millisecondsBetween(start_, now, frequency_));
    current = outer_;
}

void CommandTrace::phase(const char* name) noexcept {
    if (!enabled_) return;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    writeLine(command_, name, millisecondsBetween(last_, now, frequency_));
    last_ = now;
}

void tracePhase(const char* name) noexcept {
    if (current) current->phase(name);
}

}  // namespace tavvy::win
