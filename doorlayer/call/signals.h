// The signals that reach the door from outside. Every signal that would end
// the process ends the call as a lost carrier does (drop file written,
// terminal restored, within a second); SIGPIPE is ignored, a failed write
// being handled where it happens; a crash signal gives the terminal back
// before the process dies of it.
#pragma once

namespace doorlayer {

// SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU and
// SIGXFSZ set a flag and wake the key waits through a pipe. SIGSEGV,
// SIGBUS, SIGABRT, SIGFPE and SIGILL put the terminal back as it was when
// this was called, then the process dies with the signal. Call it before the
// terminal is put in raw mode.
void InstallHangupSignals();
// True once an ending signal has come (in local mode too), or, on a local
// call, once the local screen's output has gone (a closed pipe, a terminal
// that went away): nobody is left to see the call.
bool HangupSignalled();
// Readable once an ending signal has come, or -1 before the handlers are
// installed.
int HangupDescriptor();
// For tests: raise or clear the signal flag as the handler would.
void SetHangupSignalled(bool on);
// For tests: every signal of InstallHangupSignals back to its default.
void RestoreDefaultSignals();

}  // namespace doorlayer
