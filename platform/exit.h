// The one way every program ends. Restorers (the terminal's mode) always run;
// tests may intercept the exit to observe the code.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Ends the program with code. Runs the registered restorers first (newest
// first), then the interceptor if one is set, then exits the process.
[[noreturn]] void ExitProgram(int code);

// Runs and forgets the restorers now (before a last message on the console).
void RunExitRestorers();

// Something that must be put back on every exit path (a terminal mode).
// Returns an id for RemoveExitRestorer.
int AddExitRestorer(std::function<void()> restore);
void RemoveExitRestorer(int id);

// A line for standard error that belongs after the program's last output
// (the real reason behind its message): ExitProgram writes these lines once
// the restorers have run and standard output is flushed, so they follow the
// program's own text and never land on a full-screen display.
void AddClosingErrorLine(std::string line);

// For tests: called with the exit code instead of ending the process. It must
// not return (a test throws or long-jumps out of it); if it does, the process
// ends anyway. Pass nullptr to remove.
void SetExitInterceptor(std::function<void(int)> interceptor);

}  // namespace platform
