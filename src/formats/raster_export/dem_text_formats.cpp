/*
 * Writes a grid of floats as an ASCII grid, a BIL file with its header, or XYZ lines, and a
 * coordinate system as WKT or inside an XML sidecar. Cell sizes are derived from the outer corners
 * and the pixel counts, so the corners passed in must be edges of the raster, not cell centres.
 * Each writer either stages its output in the caller's StagedFileSet, which the caller then
 * commits, or puts it in place before returning. An empty image makes the ASCII and XYZ writers
 * throw, while the BIL writer returns false.
 */
#include "formats/raster_export/dem_text_formats.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <locale>

#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/xml_text.h"

namespace orb {

namespace {

// Counts the row just finished, so the first of 4 rows reports 25 and the last 100. `rows` must
// not be 0; the callers reject empty images first.
void reportRow(const ProgressCallback& progress, size_t row, size_t rows) {
    progress.setProgress(100.0 * static_cast<double>(row + 1) / static_cast<double>(rows));
}

// The file through `body`: staged in `set` when given (renamed with the set), else written and
// renamed into place now.
bool writeTextFile(const std::string& path, StagedFileSet* set,
                   const std::function<bool(std::ostream&)>& body) {
    return set ? set->stage(path, body) : writeFileStaged(path, body, false);
}

}  // namespace

// Cuts as many characters off the end as fileExtension returns, so `extension` has to bring its
// own dot, as ".hdr" does.
std::string replaceFileExtension(const std::string& path, const std::string& extension) {
    const std::string ext = fileExtension(path);
    return path.substr(0, path.size() - ext.size()) + extension;
}

bool writeAsciiGrid(const typed_image<float>& values, const std::string& path,
                    const vector2<double>& topLeft, const vector2<double>& bottomRight,
                    const ProgressCallback& progress, float noData, StagedFileSet* set) {
    if (values.empty()) {
        throw null_image();
    }
    return writeTextFile(path, set, [&](std::ostream& out) {
        // The classic locale keeps the decimal point a dot and digits ungrouped, whatever the
        // global locale is; otherwise readers could not parse the numbers.
        out.imbue(std::locale::classic());
        const size_t columns = values.width, rows = values.height;
        out.precision(16);
        out << "ncols        " << columns << "\n";
        out << "nrows        " << rows << "\n";
        out << "xllcorner    " << topLeft.x << "\n";
        // The format anchors the grid at its lower-left corner, hence x from one corner and y from
        // the other, although the rows below run from the top down.
        out << "yllcorner    " << bottomRight.y << "\n";
        const double dx = (bottomRight.x - topLeft.x) / static_cast<double>(columns);
        const double dy = (topLeft.y - bottomRight.y) / static_cast<double>(rows);
        const double mean = (dx + dy) / 2;
        // Cells count as square when their sides differ by less than one part in 100,000: 0.5 by
        // 0.500001 differs by about 2e-6 of the mean and gets a single cellsize, while 0.5 by 0.51
        // gets dx and dy.
        if (std::abs(dx - dy) / mean < 1e-5) {
            out << "cellsize     " << mean << "\n";
        } else {
            out << "dx           " << dx << "\n";
            out << "dy           " << dy << "\n";
        }
        // From here on numbers have three decimals. The header's no-data value is printed after
        // the switch so that its text is identical to that of the cells holding it.
        out << std::fixed;
        out.precision(3);
        out << "NODATA_value " << noData << "\n";
        // A failed stream ends the loop early, and the final good() then reports the failure.
        for (size_t r = 0; r < rows && out.good(); ++r) {
            const float* row = values.row(r);
            for (size_t c = 0; c < columns; ++c) {
                if (c > 0) {
                    out << ' ';
                }
                out << row[c];
            }
            out << "\n";
            reportRow(progress, r, rows);
        }
        return out.good();
    });
}

// Describes exactly the bytes writeBilRows produces: one band of 4-byte floats without row
// padding, so 60 columns give 240 bytes for both row sizes. A change to either function needs the
// matching change in the other.
void writeBilHeader(std::ostream& out, size_t columns, size_t rows, const vector2<double>& topLeft,
                    const vector2<double>& bottomRight, float noData) {
    out.imbue(std::locale::classic());
    out.precision(16);
    out << "BYTEORDER      I\n";
    out << "LAYOUT         BIL\n";
    out << "NROWS          " << rows << "\n";
    out << "NCOLS          " << columns << "\n";
    out << "NBANDS         1\n";
    out << "NBITS          32\n";
    out << "BANDROWBYTES   " << 4 * columns << "\n";
    out << "TOTALROWBYTES  " << 4 * columns << "\n";
    out << "BANDGAPBYTES   0\n";
    out << "PIXELTYPE      FLOAT\n";
    out << "NODATA         " << static_cast<double>(noData) << "\n";
    // ULXMAP and ULYMAP name the centre of the upper-left cell, as ESRI and GDAL read them (the
    // outer corner would shift the raster by half a cell), and PIXELTYPE makes the 32 bits
    // floats rather than integers.
    const double xdim = (bottomRight.x - topLeft.x) / static_cast<double>(columns);
    const double ydim = (topLeft.y - bottomRight.y) / static_cast<double>(rows);
    // With a left edge at 100, a top edge at 50 and cells of 1, this gives 100.5 and 49.5.
    out << "ULXMAP         " << topLeft.x + xdim / 2 << "\n";
    out << "ULYMAP         " << topLeft.y - ydim / 2 << "\n";
    out << "XDIM           " << xdim << "\n";
    out << "YDIM           " << ydim << "\n";
}

// Emits raw floats from the top row down, in the host's byte order; the header's "I" declares
// little-endian. Only channel 0 is written, to agree with NBANDS 1.
void writeBilRows(std::ostream& out, const typed_image<float>& values) {
    static_assert(sizeof(float) == 4);
    for (size_t r = 0; r < values.height && out.good(); ++r) {
        // With one channel a row's floats lie side by side and go out in one write. With more, the
        // other channels sit between them, so each value is picked out singly.
        if (values.channels == 1) {
            out.write(reinterpret_cast<const char*>(values.row(r)),
                      static_cast<std::streamsize>(values.width * sizeof(float)));
        } else {
            for (size_t c = 0; c < values.width; ++c) {
                out.write(reinterpret_cast<const char*>(&values.at(c, r, 0)), sizeof(float));
            }
        }
    }
}

bool writeBil(const typed_image<float>& values, const std::string& path,
              const vector2<double>& topLeft, const vector2<double>& bottomRight, float noData,
              StagedFileSet* set) {
    if (values.empty()) {
        return false;
    }
    // One set: the data first, so that its header, staged after it, is renamed before it.
    StagedFileSet own;
    StagedFileSet& files = set ? *set : own;
    // The && skips the header when staging the data fails.
    const bool staged = files.stage(path, [&](std::ostream& out) {
        writeBilRows(out, values);
        return out.good();
    }) && files.stage(replaceFileExtension(path, ".hdr"), [&](std::ostream& out) {
        writeBilHeader(out, values.width, values.height, topLeft, bottomRight, noData);
        return out.good();
    });
    // With a caller's set, true means only that both files are staged; they appear under their
    // final names when the caller commits. Without one, the local set is committed here.
    return staged && (set != nullptr || own.commit(path));
}

bool writeXyz(const typed_image<float>& values, const std::string& path,
              const vector2<double>& topLeft, const vector2<double>& bottomRight,
              const ProgressCallback& progress, float noData, StagedFileSet* set) {
    if (values.empty()) {
        throw null_image();
    }
    return writeTextFile(path, set, [&](std::ostream& out) {
        out.imbue(std::locale::classic());
        const size_t columns = values.width, rows = values.height;
        const double dx = (bottomRight.x - topLeft.x) / static_cast<double>(columns);
        // Negative when the top edge has the larger y, so adding it per row moves downwards; the
        // abs below is needed for that reason.
        const double dy = (bottomRight.y - topLeft.y) / static_cast<double>(rows);
        // The smaller step sets the decimals for both axes, since it needs the finer resolution.
        const double s = std::min(std::abs(dx), std::abs(dy));
        // Six significant digits of the cell size: readers rebuild the grid from the differences of
        // neighbouring coordinates (GDAL's XYZ driver refuses steps that differ by more than a part
        // in a thousand), and three digits made a 0.4153 m step come out as 0.415 and 0.416.
        const double decimals = 5 - std::floor(std::log(s) / std::log(10.0));
        // A zero or non-finite cell size gives the most decimals rather than an undefined count.
        const int p =
            std::isfinite(decimals) ? static_cast<int>(std::clamp(decimals, 0.0, 15.0)) : 15;
        out << std::fixed;
        for (size_t r = 0; r < rows && out.good(); ++r) {
            // The half cell moves the coordinate from the cell's edge to its centre.
            const double y = topLeft.y + (static_cast<double>(r) + 0.5) * dy;
            for (size_t c = 0; c < columns; ++c) {
                const float z = values.at(c, r, 0);
                // Cells without data are left out altogether, so the file may have fewer lines
                // than the grid has cells and never states the no-data value.
                if (z == noData) {
                    continue;
                }
                const double x = topLeft.x + (static_cast<double>(c) + 0.5) * dx;
                // Precision is stream state shared by coordinates and heights, so it is set again
                // for each cell.
                out.precision(p);
                out << x << '\t' << y << '\t';
                out.precision(3);
                out << z << '\n';
            }
            reportRow(progress, r, rows);
        }
        return out.good();
    });
}

bool writePrj(const std::string& path, const CoordinateSystem& crs, StagedFileSet* set) {
    return writeTextFile(path, set, [&](std::ostream& out) { return bool(out << crs.wkt()); });
}

// The name is appended to the raster's full name rather than replacing its extension: "dem.asc"
// gives "dem.asc.aux.xml", where GDAL looks for it.
bool writeAuxSrs(const std::string& rasterPath, const CoordinateSystem& crs, StagedFileSet* set) {
    return writeTextFile(rasterPath + ".aux.xml", set, [&](std::ostream& out) {
        // WKT is full of double quotes and may hold other XML special characters, so it is escaped
        // before going into the element.
        out << "<PAMDataset>\n  <SRS>" << xmlEscaped(crs.wkt()) << "</SRS>\n</PAMDataset>\n";
        return out.good();
    });
}

}  // namespace orb
