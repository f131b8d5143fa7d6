/*
 * Builds the translated captions of the workspace tree: the root, chunks, camera groups, cameras,
 * shape groups and the content rows below a chunk. The caption functions gather the parts that
 * have something to show and join them, so a missing value drops out together with its comma.
 * chunkContents decides which rows exist by asking the frame what is present, then loads each
 * component inside captionOr, so one that cannot be read still gets its row under the bare name.
 * Nothing is cached: a caption is computed afresh from the document objects at every call.
 */
#include "gui/models/internal/workspace_texts.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

#include "dem/contours.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/unit_names.h"
#include "gui/models/workspace_model.h"
#include "numeric/dcel.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "tiled/tiled_model.h"

namespace orb::internal {

namespace {

// These are free functions without a tr() of their own, so the context is given by hand. A text
// looked up under another context would miss its translation and come back as written.
QString trWs(const char* text) {
    return QCoreApplication::translate("WorkspacePane", text);
}
// n both selects the plural form and replaces %n or %Ln in the text. translate() takes an int, so
// tie point, dense point and face counts, which can outgrow one, go through trCount instead.
QString trWs(const char* text, long long n) {
    return QCoreApplication::translate("WorkspacePane", text, nullptr, static_cast<int>(n));
}
// The plural form follows the whole count. A count beyond an int's range chooses it by a stand-in
// with the same last six digits and a large magnitude (what plural rules look at), and keeps its
// own digits in the text.
QString trCount(const char* text, std::uint64_t n) {
    const int plural =
        n > 2147483647ull ? static_cast<int>(n % 1000000 + 1000000) : static_cast<int>(n);
    QString s = QCoreApplication::translate("WorkspacePane", text, nullptr, plural);
    if (static_cast<std::uint64_t>(plural) != n) {
        s.replace(QLocale().toString(plural), QLocale().toString(static_cast<qulonglong>(n)));
    }
    return s;
}

using ItemType = ItemModelWorkspace::ItemType;

// The leading space belongs to the result, so callers append it straight to a name. An empty list
// gives an empty string, not an empty pair of brackets.
QString parenthesised(const QStringList& parts) {
    return parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(", ") + ")";
}

}  // namespace

// A factor outside the five listed, such as 3, gives an empty string, and the depth map and dense
// cloud captions then leave the quality out.
QString qualityWord(int downscale) {
    switch (downscale) {
        case 1:
            return trWs("Ultra high quality");
        case 2:
            return trWs("High quality");
        case 4:
            return trWs("Medium quality");
        case 8:
            return trWs("Low quality");
        case 16:
            return trWs("Lowest quality");
        default:
            return QString();
    }
}

// Mode 0 is a real mode, so a caller that has no recorded mode must pass something outside 0 to 3
// to get the empty string.
QString filteringWord(int mode) {
    switch (mode) {
        case 0:
            return trWs("Mild filtering");
        case 1:
            return trWs("Moderate filtering");
        case 2:
            return trWs("Aggressive filtering");
        case 3:
            return trWs("Disabled filtering");
        default:
            return QString();
    }
}

QString formatResolution(double resolution) {
    return formatResolutionText('g', 3, kAutomaticPower, resolution);
}

// Zero counts are left out: 3, 0 and 2 give "(3 points, 2 polygons)", and three zeros give an
// empty string. Unlike parenthesised, the result has no leading space, so callers add one when it
// is not empty. The texts are looked up in the "Strings" context, not in the one trWs uses.
QString formatShapeCounts(std::uint64_t points, std::uint64_t polylines, std::uint64_t polygons) {
    QStringList parts;
    const auto add = [&](const char* text, std::uint64_t n) {
        if (n != 0) {
            parts << QCoreApplication::translate("Strings", text, nullptr, static_cast<int>(n));
        }
    };
    add("%Ln points", points);
    add("%Ln polylines", polylines);
    add("%Ln polygons", polygons);
    return parts.isEmpty() ? QString() : "(" + parts.join(", ") + ")";
}

// A null or unloaded workspace gets the bare word; a loaded one with no chunks still shows both
// counts, as zeros.
QString rootCaption(const Workspace* workspace) {
    QString caption = trWs("Workspace");
    if (workspace && workspace->isLoaded()) {
        std::size_t cameras = 0;
        for (const auto& chunk : workspace->chunks()) {
            cameras += chunk->cameraCount();
        }
        caption += " (" + trWs("%n chunks", static_cast<long long>(workspace->chunkCount())) +
                   ", " + trWs("%n cameras", static_cast<long long>(cameras)) + ")";
    }
    return caption;
}

// Gives, for example, "Chunk 1 (12 cameras, 4 markers, 3,500 points) [R]". The bracket opened with
// the camera count stays open until all counts are added, so each addition in between has to bring
// its own leading comma.
QString chunkCaption(const Chunk& chunk) {
    QString caption = fromUtf8(chunk.label()) + " (" +
                      trWs("%n cameras", static_cast<long long>(chunk.cameraCount()));
    if (chunk.markerCount() != 0) {
        caption += ", " + trWs("%n markers", static_cast<long long>(chunk.markerCount()));
    }
    // Only a chunk with exactly one frame shows its tie point count. With several frames, or none,
    // the frame count takes its place and no point cloud is loaded.
    if (chunk.frameCount() != 1) {
        caption += ", " + trWs("%n frames", static_cast<long long>(chunk.frameCount()));
    } else {
        std::int64_t points = 0;
        // A cloud that cannot be read is reported and leaves the count at 0, so the chunk keeps
        // its caption without the points instead of the exception leaving this function.
        try {
            const auto frame = chunk.currentFrame();
            const auto cloud = frame ? frame->pointCloud() : nullptr;
            points = cloud ? cloud->pointCount() : 0;
        } catch (const std::exception& e) {
            printError(e);
        }
        // The sign is tested before the cast: a negative count turned unsigned would show as an
        // enormous one.
        if (points > 0) {
            caption += ", " + trCount("%Ln points", static_cast<std::uint64_t>(points));
        }
    }
    caption += ")";
    const ChunkTransform t = chunk.frameBase()->transform();
    // The two marks exclude each other: [S] appears only when a scale is set but the transform is
    // not complete.
    if (hasCompleteTransform(&chunk)) {
        caption += " [R]";
    } else if (t.hasScale) {
        caption += " [S]";
    }
    return caption;
}

// Both numbers come from the caller; nothing is counted here. 7 aligned of 10 give "(7/10
// aligned)" after the label, and a group with a total of 0 shows its label alone.
QString cameraGroupCaption(const CameraGroup& group, std::size_t total, std::size_t aligned) {
    QString caption = fromUtf8(group.label());
    if (total != 0) {
        caption += QString(" (%1/%2 ").arg(aligned).arg(total) + trWs("aligned") + ")";
    }
    return caption;
}

QString cameraCaption(const CameraBase& camera) {
    QString caption = fromUtf8(camera.label());
    const auto sensor = camera.sensor();
    // Either a user calibration or a metric size is enough to avoid the mark. The null test comes
    // first, so a camera without a sensor is marked without the sensor being touched.
    if (!sensor || (!sensor->hasUserCalibration(0) && !sensor->hasMetricSize(0))) {
        caption += ", NC";
    }
    // Transform and plane are both required here. This test is independent of the one above, so a
    // caption can end in ", NC, NA".
    if (!camera.hasTransform(0) || !camera.hasPlane(0)) {
        caption += ", NA";
    }
    return caption;
}

// The counts are in the order points, polylines, polygons, as formatShapeCounts takes them. A
// group with no shapes gets no brackets but can still carry the default mark.
QString shapeGroupCaption(const ShapeGroup& group, const std::array<std::uint64_t, 3>& counts) {
    QString caption = fromUtf8(group.label());
    const QString c = formatShapeCounts(counts[0], counts[1], counts[2]);
    if (!c.isEmpty()) {
        caption += " " + c;
    }
    if (group.isActive()) {
        caption += " [" + trWs("Default") + "]";
    }
    return caption;
}

namespace {

// The caption of one component; a failure to read what the caption needs keeps the bare name.
template <class F>
QString captionOr(const QString& bare, F&& compute) {
    try {
        return compute();
    } catch (const std::exception& e) {
        printError(e);
        return bare;
    }
}

QString depthMapsCaption(const DepthMaps& maps) {
    // The number of maps is put in unconditionally, so this caption has its brackets even for 0
    // maps or without metadata.
    QStringList parts{QString::number(maps.items().size())};
    const auto meta = maps.meta();
    const QString quality =
        meta ? qualityWord(stringToInt(meta->value(kDepthDownscaleKey))) : QString();
    // The fallback is -1 because 0 would read as "Mild filtering" for maps whose mode was not
    // recorded; -1 gives no word.
    const QString filtering =
        meta ? filteringWord(stringToInt(meta->value(kDepthFilterModeKey, "-1"))) : QString();
    if (!quality.isEmpty()) {
        parts << quality;
    }
    if (!filtering.isEmpty()) {
        parts << filtering;
    }
    return trWs("Depth Maps") + parenthesised(parts);
}

// 12500000 points at downscale 4 give "Dense Cloud (12,500,000 points, Medium quality)" in a
// locale that groups by commas. With neither value the name stands alone.
QString denseCloudCaption(const DenseCloud& cloud) {
    QStringList parts;
    const std::uint64_t n = cloud.pointCount();
    if (n != 0) {
        // The plural follows the whole count, not its last three digits.
        parts << trCount("%Ln points", n);
    }
    const auto meta = cloud.meta();
    const QString quality =
        meta ? qualityWord(stringToInt(meta->value("dense_cloud/depth_downscale"))) : QString();
    if (!quality.isEmpty()) {
        parts << quality;
    }
    return trWs("Dense Cloud") + parenthesised(parts);
}

QString tiledModelCaption(const TiledModel& model, const Chunk& chunk) {
    QStringList parts;
    const auto& meta = model.meta;
    if (meta) {
        const int levels = stringToInt(meta->value("tiled_model/nlevels"));
        if (levels != 0) {
            parts << trWs("%Ln levels", levels);
        }
        // The stored resolution is multiplied by the chunk's present scale at display time, so the
        // caption follows a change of scale: 0.002 at scale 5 shows as 0.01. A value of 0 counts
        // as not recorded.
        const double resolution = stringToDouble(meta->value("tiled_model/resolution"));
        if (resolution != 0) {
            parts << formatResolution(resolution * chunk.frameBase()->transform().scale());
        }
    }
    return trWs("Tiled Model") + parenthesised(parts);
}

QString contoursCaption(const Contours& contours) {
    std::uint64_t polylines = 0, polygons = 0;
    // The null test guards the access to the polygon flag; an empty entry therefore lands in the
    // polyline count.
    for (const auto& segment : contours.segments) {
        (segment && segment->polygon ? polygons : polylines) += 1;
    }
    QStringList parts;
    if (polylines != 0) {
        parts << trWs("%Ln polylines", static_cast<long long>(polylines));
    }
    if (polygons != 0) {
        parts << trWs("%Ln polygons", static_cast<long long>(polygons));
    }
    return trWs("Contours") + parenthesised(parts);
}

}  // namespace

// Rows come out in the order they are pushed. Cameras, markers and scale bars belong to the chunk
// and are listed first; the rest belongs to the current frame.
std::vector<ContentEntry> chunkContents(const Chunk& chunk) {
    std::vector<ContentEntry> entries;
    // Groups alone are enough for the row, so a chunk holding only empty camera groups still lists
    // it, as "(0/0 aligned)".
    if (chunk.cameraCount() != 0 || chunk.cameraGroupCount() != 0) {
        entries.push_back(
            {ItemType::TypeCameras,
             trWs("Cameras") +
                 QString(" (%1/%2 ").arg(chunk.alignedCameraCount()).arg(chunk.cameraCount()) +
                 trWs("aligned") + ")"});
    }
    if (chunk.markerCount() != 0) {
        entries.push_back(
            {ItemType::TypeMarkers, trWs("Markers") + QString(" (%1)").arg(chunk.markerCount())});
    }
    if (chunk.scalebarCount() != 0) {
        entries.push_back({ItemType::TypeScalebars,
                           trWs("Scale Bars") + QString(" (%1)").arg(chunk.scalebarCount())});
    }
    // Declared outside the try so that it stays null when the frame cannot be read; the rows
    // gathered from the chunk itself are then still returned.
    std::shared_ptr<Frame> frame;
    try {
        frame = chunk.currentFrame();
    } catch (const std::exception& e) {
        printError(e);
    }
    if (!frame) {
        return entries;
    }
    // Presence is read without loading; the caption's numbers load the component.
    if (frame->hasShapes()) {
        entries.push_back({ItemType::TypeShapes, captionOr(trWs("Shapes"), [&] {
                               const auto shapes = frame->shapes();
                               // Loading may give a null pointer although the frame reported
                               // shapes; value-initialised counts then leave the bare name. The
                               // rows below test their pointers for the same reason.
                               const auto c = shapes ? shapes->counts() : Shapes::Counts{};
                               const QString counts = formatShapeCounts(c[0], c[1], c[2]);
                               return trWs("Shapes") +
                                      (counts.isEmpty() ? QString() : " " + counts);
                           })});
    }
    if (frame->hasPointCloud()) {
        entries.push_back({ItemType::TypePointCloud, captionOr(trWs("Tie Points"), [&] {
                               const auto cloud = frame->pointCloud();
                               const std::int64_t n = cloud ? cloud->pointCount() : 0;
                               return trWs("Tie Points") +
                                      (n > 0 ? " (" + trCount("%Ln points", n) + ")" : QString());
                           })});
    }
    if (frame->hasDepthMaps()) {
        entries.push_back({ItemType::TypeDepthMaps, captionOr(trWs("Depth Maps"), [&] {
                               const auto maps = frame->depthMaps();
                               return maps ? depthMapsCaption(*maps) : trWs("Depth Maps");
                           })});
    }
    if (frame->hasDenseCloud()) {
        entries.push_back({ItemType::TypeDenseCloud, captionOr(trWs("Dense Cloud"), [&] {
                               const auto cloud = frame->denseCloud();
                               return cloud ? denseCloudCaption(*cloud) : trWs("Dense Cloud");
                           })});
    }
    if (frame->hasModel()) {
        entries.push_back({ItemType::TypeModel, captionOr(trWs("3D Model"), [&] {
                               const auto model = frame->model();
                               const std::size_t n = model ? model->faceCount() : 0;
                               return trWs("3D Model") +
                                      (n > 0 ? " (" + trCount("%Ln faces", n) + ")" : QString());
                           })});
    }
    if (frame->hasTiledModel()) {
        // The chunk is passed along because its scale is needed to convert the stored resolution.
        entries.push_back({ItemType::TypeTiledModel, captionOr(trWs("Tiled Model"), [&] {
                               const auto model = frame->tiledModel();
                               return model ? tiledModelCaption(*model, chunk)
                                            : trWs("Tiled Model");
                           })});
    }
    if (frame->hasElevation()) {
        // Width and height are written without digit grouping, as in "4096x2048". The opening
        // bracket sits in the format string and the closing one follows the resolution, so a null
        // DEM leaves out both. The orthomosaic row is built the same way.
        entries.push_back(
            {ItemType::TypeElevation, captionOr(trWs("DEM"), [&] {
                 const auto dem = frame->elevation();
                 return trWs("DEM") +
                        (dem ? QString(" (%1x%2, ").arg(dem->width(0)).arg(dem->height(0)) +
                                   formatResolution(dem->resolution(0)) + ")"
                             : QString());
             })});
    }
    if (frame->hasOrthomosaic()) {
        entries.push_back(
            {ItemType::TypeOrthomosaic, captionOr(trWs("Orthomosaic"), [&] {
                 const auto ortho = frame->orthomosaic();
                 return trWs("Orthomosaic") +
                        (ortho ? QString(" (%1x%2, ").arg(ortho->width(0)).arg(ortho->height(0)) +
                                     formatResolution(ortho->resolution(0)) + ")"
                               : QString());
             })});
    }
    if (frame->hasContours()) {
        entries.push_back({ItemType::TypeContours, captionOr(trWs("Contours"), [&] {
                               const auto contours = frame->contours();
                               return contours ? contoursCaption(*contours) : trWs("Contours");
                           })});
    }
    return entries;
}

}  // namespace orb::internal
