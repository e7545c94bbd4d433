// The signals that end a process by default: held back around the steps that
// must not be cut in half, and watched while a named temporary file exists so
// that they remove it. SIGKILL can be neither held back nor caught.

#ifndef STRPACK_IO_SIGNALS_H_
#define STRPACK_IO_SIGNALS_H_

#include <signal.h>

#include <string>

namespace strpack {

// Holds the terminating signals back until RestoreSignalMask; calls nest.
void BlockTerminatingSignals(sigset_t* previous);

// Puts back the signal mask that BlockTerminatingSignals saved.
void RestoreSignalMask(const sigset_t& previous);

// Makes the terminating signals remove `name` in `dir_fd` before they end the
// process. Signals that are ignored stay ignored. At most one name is
// watched at a time.
// REQUIRES: the terminating signals are blocked; no other name is watched.
void WatchNamedTemp(int dir_fd, const std::string& name);

// Whether a name is watched.
bool WatchingNamedTemp();

// Gives the terminating signals back their previous handling.
// REQUIRES: the terminating signals are blocked.
void UnwatchNamedTemp();

}  // namespace strpack

#endif  // STRPACK_IO_SIGNALS_H_
