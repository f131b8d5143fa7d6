// A benchmark's source, which the clang build leaves out: not parsed, whatever it holds.
#include "binding.cpp"
