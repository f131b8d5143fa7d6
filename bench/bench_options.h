#pragma once

// A benchmark program's own command-line options, and the refusal of anything it does not read.
//
// A program names its options once: `Options options(&argc, argv, {"--size", "--threads"})`
// takes every "--size=5000" and "--size 5000" out of argv and leaves the rest, in order, for
// Google Benchmark's `Initialize`, after which `refuseLeftArguments` (called by
// `startFairRuns`) ends the program when anything is left. So a misspelt or unknown option, or a
// value in a form the program does not read, stops the run with a message instead of silently
// running the defaults (a figure taken at the wrong size looks like any other).
//
// Fails: every refusal prints one line to standard error and exits with status 2: an option
// without its value, a value that is not a number where one is read or lies outside the
// option's range, an argument nobody reads.
// Threads: used from main before any benchmark runs.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace orb::bench {

[[noreturn]] inline void refuseArguments(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(2);
}

class Options {
  public:
    Options(int* argc, char** argv, std::initializer_list<const char*> names)
        : names_(names.begin(), names.end()) {
        int kept = 1;
        for (int i = 1; i < *argc; ++i) {
            const char* arg = argv[i];
            const char* equals = std::strchr(arg, '=');
            const std::string name = equals ? std::string(arg, equals) : std::string(arg);
            if (!known(name)) {
                argv[kept++] = argv[i];
                continue;
            }
            if (equals != nullptr) {
                values_[name] = equals + 1;
            } else if (i + 1 < *argc) {
                values_[name] = argv[++i];
            } else {
                refuseArguments(name + " needs a value (" + name + "=N or " + name + " N)");
            }
        }
        *argc = kept;
        argv[kept] = nullptr;
    }

    bool given(const char* name) const { return values_.count(name) != 0; }

    // The option as a whole number in [min, max], or `fallback` when it is not given.
    long integer(const char* name, long fallback, long min, long max) const {
        const auto found = values_.find(name);
        if (found == values_.end()) {
            return fallback;
        }
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(found->second.c_str(), &end, 10);
        if (found->second.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
            refuseArguments(std::string(name) + " takes a whole number from " +
                            std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
                            found->second + "\"");
        }
        return value;
    }

    // The option as a number in [min, max], or `fallback` when it is not given.
    double real(const char* name, double fallback, double min, double max) const {
        const auto found = values_.find(name);
        if (found == values_.end()) {
            return fallback;
        }
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(found->second.c_str(), &end);
        if (found->second.empty() || *end != '\0' || errno != 0 || !(value >= min) ||
            !(value <= max)) {
            refuseArguments(std::string(name) + " takes a number from " + std::to_string(min) +
                            " to " + std::to_string(max) + ", not \"" + found->second + "\"");
        }
        return value;
    }

    // The option's text, or `fallback` when it is not given.
    std::string text(const char* name, const std::string& fallback) const {
        const auto found = values_.find(name);
        return found == values_.end() ? fallback : found->second;
    }

    // The names the program reads, for its messages.
    std::string list() const {
        std::string out;
        for (const std::string& n : names_) {
            out += (out.empty() ? "" : ", ") + n;
        }
        return out;
    }

  private:
    bool known(const std::string& name) const {
        for (const std::string& n : names_) {
            if (n == name) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> names_;
    std::map<std::string, std::string> values_;
};

// Once the program's options, and Google Benchmark's own flags where the program runs through
// it (`benchmarkFlags`), are taken out: anything left is an argument nobody reads. `own` lists
// the program's options for the message.
inline void refuseLeftArguments(int argc, char** argv, const std::string& own = "",
                                bool benchmarkFlags = true) {
    if (argc <= 1) {
        return;
    }
    const std::string reads = own.empty() ? "no options of its own" : own;
    refuseArguments(std::string(argv[0]) + ": unknown argument \"" + argv[1] +
                    "\"; this program reads " + reads +
                    (benchmarkFlags ? " and Google Benchmark's --benchmark_... flags (--help "
                                      "lists them)"
                                    : ""));
}

}  // namespace orb::bench
