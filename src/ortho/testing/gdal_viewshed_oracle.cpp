/*
 * Writes the heights as a text grid, runs gdal_viewshed and then gdal_translate through the shell,
 * and parses the text that comes back into a 0/255 mask. Image row 0 has the smallest y while the
 * text grids start at the largest, so both writing and reading walk the rows backwards. File names
 * within the folder are fixed, so calls running at the same time need separate folders.
 */
#include "ortho/testing/gdal_viewshed_oracle.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orb::gdal_viewshed_oracle {

namespace {

bool onPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The argument between single quotes for /bin/sh, so a folder name never changes the command.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

std::string missing() {
    if (!onPath("gdal_viewshed") || !onPath("gdal_translate")) {
        return "gdal_viewshed / gdal_translate (Debian gdal-bin) are not installed";
    }
    return "";
}

typed_image<unsigned char> viewshed(const typed_image<float>& heights, double x, double y, double z,
                                    const std::string& folder) {
    const std::size_t w = heights.width, h = heights.height;
    const std::string dem = folder + "/viewshed-dem.asc";
    const std::string shed = folder + "/viewshed.tif";
    const std::string text = folder + "/viewshed.asc";
    {
        // The grid's first line is its top (largest y) row.
        std::ofstream out(dem);
        // Corner 0 and cell size 1 make the grid's coordinates equal to x and y. The enclosing
        // block closes the file before the tool opens it.
        out << "ncols " << w << "\nnrows " << h << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
        out.precision(9);
        for (std::size_t r = h; r-- > 0;) {
            for (std::size_t c = 0; c < w; ++c) {
                out << heights.at(c, r, 0) << (c + 1 < w ? " " : "\n");
            }
        }
        if (!out) {
            return {};
        }
    }
    // The ground under the observer is read from the grid: the tool wants the height above it.
    const long col = static_cast<long>(std::floor(x)), row = static_cast<long>(std::floor(y));
    // Flooring before the cast matters: x = -0.3 gives column -1 and is rejected, where plain
    // truncation would give 0.
    if (col < 0 || row < 0 || col >= static_cast<long>(w) || row >= static_cast<long>(h)) {
        return {};
    }
    // With z = 12 over ground at 10, the tool gets -oz 2.
    const double above =
        z - heights.at(static_cast<std::size_t>(col), static_cast<std::size_t>(row), 0);
    std::ostringstream command;
    command.precision(17);
    command << "gdal_viewshed -q -of GTiff -cc 0 -tz 0 -vv 255 -iv 0 -ov 0 -ox " << x << " -oy "
            << y << " -oz " << above << " " << quoted(dem) << " " << quoted(shed)
            << " >/dev/null 2>&1 && gdal_translate -q -of AAIGrid " << quoted(shed) << " "
            << quoted(text) << " >/dev/null 2>&1";
    if (std::system(command.str().c_str()) != 0) {
        return {};
    }
    std::ifstream in(text);
    std::string key, value;
    std::size_t cols = 0, rows = 0;
    // Header lines of "key value" until the first number.
    while (in >> key) {
        // The number that ends the header is already the first cell, and it stays in `key` for the
        // loop below.
        if (!key.empty() && (std::isdigit(static_cast<unsigned char>(key[0])) || key[0] == '-')) {
            break;
        }
        in >> value;
        if (key == "ncols") {
            cols = std::strtoul(value.c_str(), nullptr, 10);
        } else if (key == "nrows") {
            rows = std::strtoul(value.c_str(), nullptr, 10);
        }
    }
    // Also catches an empty or headerless file, which leaves both counts at 0.
    if (cols != w || rows != h) {
        return {};
    }
    typed_image<unsigned char> mask(w, h, 1);
    for (std::size_t r = h; r-- > 0;) {
        for (std::size_t c = 0; c < w; ++c) {
            if (!(r == h - 1 && c == 0) && !(in >> key)) {
                return {};
            }
            mask.at(c, r, 0) = std::strtod(key.c_str(), nullptr) > 127 ? 255 : 0;
        }
    }
    return mask;
}

}  // namespace orb::gdal_viewshed_oracle
