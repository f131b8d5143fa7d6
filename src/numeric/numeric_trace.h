#pragma once

// The process-wide trace level of the Levenberg-Marquardt drivers.
//
// Every least-squares problem built by the estimators and refinements of the numerical code takes
// its verbosity from here: 0 (silent) when the program starts, 1 prints one compact line per run,
// above 1 one line per step (the texts belong to the drivers in numeric/levenberg_marquardt.h).
// The level is meant to be set before processing starts; reading and writing it is thread-safe.
//
// Threads: the level is one relaxed atomic, so any thread may read or set it at any time.

namespace orb {

// Current trace level; 0 unless setOptimizerTraceLevel was called.
int optimizerTraceLevel();
// Sets the trace level read by every later refinement.
void setOptimizerTraceLevel(int level);

// The same level under the name the relative-pose code uses.
inline int numericVerbosity() {
    return optimizerTraceLevel();
}
inline void setNumericVerbosity(int level) {
    setOptimizerTraceLevel(level);
}

}  // namespace orb
