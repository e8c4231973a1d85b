#pragma once
// Process-level calls of the platform layer.
#include <cstddef>
#include <functional>
#include <string>

namespace qpb::sys {

// Process-wide settings made once at start (Windows: no "insert a disk" boxes
// when an empty drive is looked at).
void initProcess();

// Full path of the running executable with links resolved; empty when unknown.
std::string executablePath();

std::string getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);  // empty value unsets

// The one message box of the program: modal, OK, warning icon, foreground.
// Without a desktop (POSIX) the title and text go to standard error.
void alert(const std::string& title, const std::string& text);

// Ends the process at once with the status; no destructors run.
[[noreturn]] void exitProcess(int status);

// Starts a detached thread with a small stack (many connections each hold one).
bool startThread(std::function<void()> fn, size_t stackBytes = 256 * 1024);

// Writes to standard output / standard error (no-ops when they are not connected).
void writeStdout(const std::string& s);
void writeStderr(const std::string& s);

}  // namespace qpb::sys
