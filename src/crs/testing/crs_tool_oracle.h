#pragma once

// Test helpers that ask PROJ's and GDAL's command-line tools (Debian proj-bin, gdal-bin) about
// coordinate systems, as independent oracles for the texts this module writes. Test-only.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orb {

namespace crs_oracle {

// True when `tool` is on the PATH.
inline bool haveTool(const std::string& tool) {
    const std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The argument between single quotes for /bin/sh.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs a shell command with `input` on standard input; returns its standard output and sets
// `status` to the exit status (-1 when it could not be started).
inline std::string run(const std::string& command, const std::string& input, int& status) {
    char path[] = "/tmp/orb_crs_oracle_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        status = -1;
        return {};
    }
    if (FILE* f = fdopen(fd, "w")) {
        std::fputs(input.c_str(), f);
        std::fclose(f);
    }
    const std::string full = command + " < " + path + " 2>/dev/null";
    std::string out;
    FILE* p = popen(full.c_str(), "r");
    if (!p) {
        status = -1;
        std::remove(path);
        return {};
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        out.append(buf.data(), n);
    }
    status = pclose(p);
    std::remove(path);
    return out;
}

// Every number of a text, read in the classic locale, skipping words that are not numbers.
inline std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<double> out;
    std::string word;
    while (in >> word) {
        std::istringstream w(word);
        w.imbue(std::locale::classic());
        double v;
        if (w >> v && w.eof()) {
            out.push_back(v);
        }
    }
    return out;
}

// Transforms "x y" lines from one PROJ string (or any CRS text cs2cs accepts) to another with
// cs2cs; returns x, y, z triples flattened. Empty on failure.
inline std::vector<double> cs2cs(const std::string& from, const std::string& to,
                                 const std::string& points) {
    int status = 0;
    const std::string out = run("cs2cs -f %.9f " + from + " +to " + to, points, status);
    if (status != 0) {
        return {};
    }
    return numbers(out);
}

// The text without trailing line feeds and blanks (tool output ends with a line feed).
inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// Runs body(i) for i in [0, n) on a few threads: the tools take a tenth of a second or more
// each, and running some side by side keeps the tests fast without loading the machine.
// `body` must not use assertions.
template <class F>
void parallelFor(std::size_t n, F body) {
    constexpr std::size_t kThreads = 4;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads && t < n; ++t) {
        threads.emplace_back([&body, n, t] {
            for (std::size_t i = t; i < n; i += kThreads) {
                body(i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// The geographic system of a PROJ string: "+proj=longlat" with the string's ellipsoid, datum,
// shift and prime meridian terms, so that transforming from it applies no datum shift.
inline std::string geographicOf(const std::string& proj) {
    std::istringstream in(proj);
    std::string word, out = "+proj=longlat";
    for (const char* keep : {"+ellps=", "+a=", "+b=", "+rf=", "+f=", "+R=", "+datum=", "+towgs84=",
                             "+pm=", "+nadgrids="}) {
        in.clear();
        in.seekg(0);
        while (in >> word) {
            if (word.rfind(keep, 0) == 0) {
                out += " " + word;
            }
        }
    }
    return out;
}

}  // namespace crs_oracle

}  // namespace orb
