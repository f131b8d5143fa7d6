// The one table of point formats: the writer each number makes and the extension that selects it.

#include <cstring>

#include "formats/points/points_store_oct.h"
#include "formats/points/points_writer.h"
#include "formats/points/points_writer_e57.h"
#include "formats/points/points_writer_las.h"
#include "formats/points/points_writer_oc3_export.h"
#include "formats/points/points_writer_ply.h"
#include "formats/points/points_writer_potree.h"
#include "formats/points/points_writer_text.h"
#include "formats/points/points_writer_u3d.h"
#include "foundation/file_utils.h"

namespace orb {

// Hands the caller a new writer that it owns. The result is null for PointsFormat::None and for a
// number cast in without a case here, so check the pointer before setting fields on it or calling
// writeDenseCloud.
std::unique_ptr<PointsWriter> PointsWriter::create(PointsFormat format) {
    switch (format) {
        case PointsFormat::OBJ:
            return std::make_unique<PointsWriterOBJ>();
        case PointsFormat::PLY:
            return std::make_unique<PointsWriterPLY>();
        case PointsFormat::OCT:
            return std::make_unique<PointsWriterOCT>();
        case PointsFormat::XYZ:
            return std::make_unique<PointsWriterXYZ>();
        case PointsFormat::LAS:
            // LAS and LAZ share one class. The flag is what compressed() reports: false here, true
            // for LAZ below.
            return std::make_unique<PointsWriterLAS>(false);
        case PointsFormat::Expe:
            return std::make_unique<PointsWriterExpe>();
        case PointsFormat::E57:
            return std::make_unique<PointsWriterE57>();
        case PointsFormat::OC3:
            return std::make_unique<PointsWriterOC3Export>();
        case PointsFormat::Potree:
            return std::make_unique<PointsWriterPotree>();
        case PointsFormat::LAZ:
            return std::make_unique<PointsWriterLAS>(true);
        case PointsFormat::CL3:
            return std::make_unique<PointsWriterCL3>();
        case PointsFormat::PTS:
            return std::make_unique<PointsWriterPTS>();
        case PointsFormat::DXF:
            return std::make_unique<PointsWriterDXF>();
        case PointsFormat::U3D:
            return std::make_unique<PointsWriterU3D>();
        case PointsFormat::PDF:
            return std::make_unique<PointsWriterPDF>();
        default:
            return nullptr;
    }
}

// Compares the lower-cased extension of the path with a fixed table, so a new entry must be
// written in lower case with its dot: ".PLY" is found as ".ply". OCT, Expe and Potree have no
// entry; create reaches them by their number alone.
PointsFormat pointsFormatFromPath(const std::string& path) {
    static const struct {
        const char* extension;
        PointsFormat format;
    } kExtensions[] = {
        {".obj", PointsFormat::OBJ}, {".ply", PointsFormat::PLY}, {".xyz", PointsFormat::XYZ},
        {".las", PointsFormat::LAS}, {".u3d", PointsFormat::U3D}, {".pdf", PointsFormat::PDF},
        {".e57", PointsFormat::E57}, {".oc3", PointsFormat::OC3}, {".laz", PointsFormat::LAZ},
        {".cl3", PointsFormat::CL3}, {".pts", PointsFormat::PTS}, {".dxf", PointsFormat::DXF}};
    const std::string extension = fileExtensionLower(path);
    // The left side is a std::string, so == compares the characters and not the pointers. The
    // extensions are distinct, so the order of the table does not matter.
    for (const auto& e : kExtensions) {
        if (extension == e.extension) {
            return e.format;
        }
    }
    // Reached for a path without an extension, such as "/a.las/cloud", and for an unlisted one,
    // such as ".txt". Passing this None on to create gives a null writer.
    return PointsFormat::None;
}

}  // namespace orb
