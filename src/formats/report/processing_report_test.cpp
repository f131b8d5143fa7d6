#include "formats/report/processing_report.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/scalebar.h"
#include "document/photos/meta_data.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/report_application.h"
#include "formats/report/report_data.h"
#include "formats/report/testing/report_scene.h"
#include "formats/report/unit_format.h"
#include "formats/zip/zip_writer.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace processing_report_test {

namespace fs = std::filesystem;
using testing::ReportScene;

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Output of a command (stdout), with its exit status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_PDF_TOOLS()                                                        \
    if (!haveTool("qpdf") || !haveTool("pdftotext") || !haveTool("pdfinfo")) {     \
        GTEST_SKIP() << "qpdf and poppler-utils (pdftotext, pdfinfo) are needed: " \
                        "scripts/setup --tests installs them";                     \
    }

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("orb_report_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Checks the file with qpdf and returns its text in reading order (pages split by form feeds).
std::string checkedText(const fs::path& pdf) {
    int status = -1;
    const std::string check = run("qpdf --check '" + pdf.string() + "'", &status);
    EXPECT_EQ(status, 0) << check;
    const std::string info = run("pdfinfo '" + pdf.string() + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("A4"), std::string::npos) << info;
    return run("pdftotext -layout '" + pdf.string() + "' -");
}

int pageCount(const fs::path& pdf) {
    const std::string info = run("pdfinfo '" + pdf.string() + "'");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A referenced survey: four aligned cameras 50 m above 10 x 10 tie points at known residuals,
// a fifth camera unaligned; reference locations off by known errors.
struct Survey : ReportScene {
    Survey() {
        reference();
        const auto s = sensor("Test camera", 1000, 0.005, true);
        camera(s, {-10, -10, -50}, {0.03, 0.00, 0.02});
        camera(s, {10, -10, -50}, {-0.03, 0.04, -0.02});
        camera(s, {10, 10, -50}, {0.00, -0.04, 0.02});
        camera(s, {-10, 10, -50}, {0.00, 0.00, -0.02});
        camera(s, {0, 0, -50}, {0, 0, 0}, false);
        tiePoints(10, 0, 0.5);
        const auto gcp = marker("GCP1", {0, 0, 0}, {0.003, 0.004, 0}, {cameras[0], cameras[1]});
        const auto chk =
            marker("CHK1", {2, 3, 0}, {0.001, 0, 0.002}, {cameras[2], cameras[3]}, false);
        marker("NOREF", {1, 1, 0}, {}, {cameras[0], cameras[1]}, true, false);
        const auto bar = chunk->addMarkerScalebar(gcp, chk);
        ScalebarReference length;
        length.distance = std::sqrt(13.0) + 0.01;  // the bar measures 1 cm short
        length.hasDistance = true;
        bar->setReference(length);
        finish();
        // Times of a minute, an hour and a day and more, each with a count of one beside it.
        auto meta = std::make_shared<MetaData>();
        meta->setValue("align/duration", "61");
        meta->setValue("optimize/duration", "90061");
        chunk->setMeta(meta);
        // Matching values are the tie points' own.
        cloud->meta()->setValue("match/match_downscale", "1");
        cloud->meta()->setValue("match/duration", "3661");
    }
};

// The survey's mean over cameras of the median camera-to-point distance (the upper middle of
// the 100 distances), from the scene's geometry.
double surveyDistance() {
    double sum = 0;
    for (const double cx : {-10.0, 10.0}) {
        for (const double cy : {-10.0, 10.0}) {
            std::vector<double> d;
            for (int i = 0; i < 10; ++i) {
                for (int j = 0; j < 10; ++j) {
                    const double dx = i - 5 - cx, dy = j - 5 - cy;
                    d.push_back(std::sqrt(dx * dx + dy * dy + 50 * 50));
                }
            }
            std::sort(d.begin(), d.end());
            sum += d[50];
        }
    }
    return sum / 4;
}

TEST(ReportData, CollectsCountsAndCameraErrorsOfAReferencedSurvey) {
    Survey s;
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectReportData(s.frame, ProgressCallback());
    EXPECT_EQ(images.cameraCount, 5u);
    EXPECT_EQ(images.alignedCameraCount, 4u);
    EXPECT_EQ(images.tiePointCount, 100u);
    EXPECT_EQ(images.projectionCount, 400u);
    EXPECT_NEAR(images.reprojectionError, 0.5, 1e-3);
    ASSERT_EQ(images.cameraErrors.size(), 4u);  // aligned cameras only
    EXPECT_NEAR(images.cameraErrors[1].error[0], -0.03, 1e-9);
    EXPECT_NEAR(images.cameraErrors[1].error[1], 0.04, 1e-9);
    EXPECT_NEAR(images.cameraErrors[1].error[2], -0.02, 1e-9);
    EXPECT_TRUE(images.cameraErrors[0].valid && images.cameraErrors[0].enabled);
    // Square, finite extent holding every camera.
    EXPECT_NEAR(images.right - images.left, images.top - images.bottom, 1e-9);
    EXPECT_LE(images.left, -10);
    EXPECT_GE(images.right, 10);
    EXPECT_EQ(images.imageWidth, 512u);  // 100 tie points: the smallest preview
    // Flying altitude and ground resolution from the camera distances, f = 1000 pixels.
    EXPECT_NEAR(images.flyingAltitude, surveyDistance(), 1e-3);
    EXPECT_NEAR(images.groundResolution, surveyDistance() / 1000, 1e-6);
}

// A GPS position without an altitude has no 3D error: the report lists its camera without one,
// instead of the flying height as its vertical error.
TEST(ReportData, APositionWithoutAnAltitudeHasNoCameraError) {
    Survey s;
    CameraReference fix = s.cameras[1]->reference();
    ASSERT_TRUE(fix.hasLocation);
    fix.location.z = 0;
    fix.hasAltitude = false;
    s.cameras[1]->setReference(fix);
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectReportData(s.frame, ProgressCallback());
    ASSERT_EQ(images.cameraErrors.size(), 4u);
    EXPECT_TRUE(images.cameraErrors[0].valid);
    EXPECT_FALSE(images.cameraErrors[1].valid);
}

TEST(ReportData, CollectsMarkerAndScalebarErrors) {
    Survey s;
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectReportData(s.frame, ProgressCallback());
    ASSERT_EQ(images.markerErrors.size(), 3u);
    const MarkerError& gcp = images.markerErrors[0];
    EXPECT_EQ(gcp.label, "GCP1");
    EXPECT_TRUE(gcp.valid && gcp.enabled);
    EXPECT_EQ(gcp.projectionCount, 2u);
    EXPECT_NEAR(gcp.error[0], 0.003, 1e-5);
    EXPECT_NEAR(gcp.error[1], 0.004, 1e-5);
    EXPECT_NEAR(gcp.reprojectionError, 0, 1e-2);
    const MarkerError& chk = images.markerErrors[1];
    EXPECT_TRUE(chk.valid);
    EXPECT_FALSE(chk.enabled);
    EXPECT_NEAR(chk.error[2], 0.002, 1e-5);
    // Triangulated from its two views, but without a reference: no error, a check point.
    const MarkerError& free = images.markerErrors[2];
    EXPECT_EQ(free.label, "NOREF");
    EXPECT_FALSE(free.valid || free.enabled);
    EXPECT_EQ(free.projectionCount, 2u);
    EXPECT_EQ(free.error[0], 0);
    ASSERT_EQ(images.scalebarErrors.size(), 1u);
    EXPECT_NEAR(images.scalebarErrors[0].distance, std::sqrt(13.0), 1e-4);
    EXPECT_NEAR(images.scalebarErrors[0].error, -0.01, 1e-4);
    EXPECT_TRUE(images.scalebarErrors[0].valid && images.scalebarErrors[0].enabled);
}

TEST(ReportData, ImageResidualsAverageTheTiePointResidualsPerCell) {
    Survey s;
    const auto sensor = s.chunk->sensorAt(0);
    std::vector<std::array<double, 2>> grid;
    collectImageResiduals(s.frame, sensor, 0, 50, 50, grid, ProgressCallback());
    ASSERT_EQ(grid.size(), 2500u);
    std::size_t filled = 0;
    for (const auto& v : grid) {
        if (v[0] != 0 || v[1] != 0) {
            ++filled;
            EXPECT_NEAR(v[0], 0.5, 1e-3);  // projection minus measurement
            EXPECT_NEAR(v[1], 0, 1e-3);
        }
    }
    // 100 points in each of four cameras, 20-pixel cells 20 pixels apart: one cell each.
    EXPECT_EQ(filled, 400u);
    // A sensor no aligned camera uses leaves every cell empty.
    const auto other = s.sensor("unused", 500, 0.005, false);
    collectImageResiduals(s.frame, other, 0, 10, 10, grid, ProgressCallback());
    EXPECT_EQ(std::count(grid.begin(), grid.end(), std::array<double, 2>{0, 0}), 100);
    EXPECT_THROW(collectImageResiduals(nullptr, sensor, 0, 1, 1, grid, ProgressCallback()),
                 null_frame);
}

TEST(ReportData, AnOrthomosaicSizesTheExtentOfAReferencedChunk) {
    Survey s;
    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setCoordinateSystem(s.chunk->frameBase()->crs());
    mosaic->left = -100;
    mosaic->top = 60;
    mosaic->right = 100;
    mosaic->bottom = -60;
    mosaic->setSize(400, 240);
    mosaic->setLevelCount(1);
    s.frame->setOrthomosaic(mosaic);
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectSurveyExtent(s.frame);
    EXPECT_EQ(images.imageWidth, 2048u);
    // The wider side of the mosaic, made square about its centre.
    EXPECT_NEAR(images.left, -100, 1e-6);
    EXPECT_NEAR(images.right, 100, 1e-6);
    EXPECT_NEAR(images.top, 100, 1e-6);
    EXPECT_NEAR(images.bottom, -100, 1e-6);
}

// The survey of Survey placed over a DEM with real tiles in UTM 33N: chunk coordinates are
// east, north and up metres around a point 300 m above (1150, 4875).
struct DemSurvey : ReportScene {
    TempDir dir;
    raster_export_test::TerrainDem terrain{dir.path.string()};
    DemSurvey() {
        const CoordinateSystem crs = raster_export_test::utm33();
        chunk->setCrs(crs);
        const vector3<double> origin = crs.unproject({1150, 4875, 300});
        ChunkTransform t;
        t.setMatrix(inverse(crs.localframe(origin)));
        chunk->setTransform(t);
        const auto s = sensor("Test camera", 1000, 0.005, true);
        for (const double x : {-10.0, 10.0}) {
            for (const double y : {-10.0, 10.0}) {
                camera(s, {x, y, -50}, {}, true, false);
            }
        }
        tiePoints(10, 0, 0.5);
        finish();
        frame->setElevation(terrain.dem);
    }
};

TEST(ReportData, TheElevationModelGivesTheElevationPreview) {
    DemSurvey s;
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectSurveyExtent(s.frame);
    images.renderPreviewImages(s.frame, ProgressCallback());
    ASSERT_FALSE(images.elevation.empty());
    ASSERT_EQ(images.elevation.width, images.imageWidth);
    ASSERT_EQ(images.elevation.height, images.imageHeight);
    // No orthomosaic: the colours come from the tie points, white between them.
    ASSERT_FALSE(images.colors.empty());
    std::size_t white = 0;
    for (std::size_t i = 0; i < images.colors.width * images.colors.height * 3; ++i) {
        white += images.colors.data[i] == 255;
    }
    EXPECT_GT(white, images.colors.width * images.colors.height * 3 / 2);
    EXPECT_LT(white, images.colors.width * images.colors.height * 3);
    // Over (1140..1160, 4865..4885) the terrain lies between 333.8 and 337.1 m.
    float lo = 1e9f, hi = -1e9f;
    for (std::size_t y = 0; y < images.elevation.height; ++y) {
        for (std::size_t x = 0; x < images.elevation.width; ++x) {
            lo = std::min(lo, images.elevation.at(x, y, 0));
            hi = std::max(hi, images.elevation.at(x, y, 0));
        }
    }
    EXPECT_GT(lo, 333.0f);
    EXPECT_LT(hi, 338.0f);
    EXPECT_GT(hi - lo, 1.0f);  // the slope is there, not one value
}

// A survey over a built orthomosaic of 40 x 40 one-metre pixels in UTM 33N from (0, 40) to
// (40, 0): one photo of colour (100, 101, 102) on its western half, nothing on the eastern half.
// Chunk coordinates are east, north and up metres around a point 300 m above (20, 20).
struct OrthoSurvey : ReportScene {
    TempDir dir;
    std::shared_ptr<Orthomosaic> mosaic;
    OrthoSurvey() {
        const CoordinateSystem crs = raster_export_test::utm33();
        chunk->setCrs(crs);
        ChunkTransform t;
        t.setMatrix(inverse(crs.localframe(crs.unproject({20, 20, 300}))));
        chunk->setTransform(t);
        const auto s = sensor("Test camera", 1000, 0.005, true);
        for (const double x : {-10.0, 10.0}) {
            for (const double y : {-10.0, 10.0}) {
                camera(s, {x, y, -50}, {}, true, false);
            }
        }
        tiePoints(10, 0, 0.5);
        finish();
        mosaic = ortho_testing::sceneMosaic(dir.path.string(), 40, 40, 32, 1, ImageDataType::U8,
                                            ChannelLayout::kRGB, Orthomosaic::kDisabledBlending);
        mosaic->setCoordinateSystem(crs);
        ortho_testing::writeSceneBlock<unsigned char>(*mosaic, (dir.path / "images0.zip").string(),
                                                      {{1, 0, 0, 20, 40, 100, 10, 20}});
        OrthomosaicEditor(mosaic).build(ProgressCallback());
        frame->setOrthomosaic(mosaic);
    }
};

TEST(ReportData, TheOrthomosaicGivesTheColourPreview) {
    OrthoSurvey s;
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectSurveyExtent(s.frame);
    EXPECT_EQ(images.imageWidth, 2048u);
    const typed_image<unsigned char> colours =
        renderColorPreview(images, s.frame, images.imageWidth, images.imageHeight,
                           {images.left, images.top}, {images.right, images.bottom});
    ASSERT_FALSE(colours.empty());
    ASSERT_EQ(colours.width, images.imageWidth);
    // The mosaic spans the square extent: west of easting 20 the photo, east of it white.
    const std::size_t w = colours.width, h = colours.height;
    const std::size_t row = h / 2;
    for (const std::size_t column : {w / 8, w / 3}) {
        EXPECT_EQ(colours.at(column, row, 0), 100) << column;
        EXPECT_EQ(colours.at(column, row, 1), 101);
        EXPECT_EQ(colours.at(column, row, 2), 102);
    }
    for (const std::size_t column : {2 * w / 3, 7 * w / 8}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(colours.at(column, row, c), 255) << column;
        }
    }
}

TEST(ReportData, TheOverlapCountsTheCamerasThatSeeEachPixel) {
    DemSurvey s;
    const auto overlapOf = [&](ReportImages& images) {
        images.setViewTransform(kIdentity);
        images.collectSurveyExtent(s.frame);
        images.renderPreviewImages(s.frame, ProgressCallback());
    };
    ReportImages four;
    overlapOf(four);
    ASSERT_FALSE(four.overlap.empty());
    ASSERT_EQ(four.overlap.width, four.imageWidth);
    // The four frame cameras look up at the terrain, each footprint holding the whole preview.
    EXPECT_DOUBLE_EQ(four.meanOverlap, 4);
    const std::uint32_t fourColour = colorRamp(128, 6.0 / 9);
    EXPECT_EQ(four.overlap.at(10, 20, 0), fourColour & 255);
    EXPECT_EQ(four.overlap.at(10, 20, 1), (fourColour >> 8) & 255);
    EXPECT_EQ(four.overlap.at(10, 20, 2), (fourColour >> 16) & 255);

    // A spherical camera turned away from the terrain still sees it: panoramas see behind them.
    const auto panorama = s.chunk->addSensor();
    panorama->setSize(2000, 1000, 0);
    Calibration c;
    c.type = Calibration::spherical;
    c.width = 2000;
    c.height = 1000;
    c.f = 2000 / (2 * M_PI);
    panorama->setCalibration(c, 0);
    const auto camera = s.chunk->addCamera();
    camera->setSensor(panorama);
    // Axes: x (0, -a, a), y (-1, 0, 0), z (0, -a, -a): the ground above lies behind the camera
    // (z < 0), at longitude 135 degrees, away from the panorama's seam.
    const double a = std::sqrt(0.5);
    Matrix4x4 away = Matrix4x4::identity();
    away(0, 0) = 0;
    away(0, 1) = -1;
    away(0, 2) = 0;
    away(1, 0) = -a;
    away(1, 1) = 0;
    away(1, 2) = -a;
    away(2, 0) = a;
    away(2, 1) = 0;
    away(2, 2) = -a;
    away(2, 3) = -50;
    camera->setTransform(away);
    // And an unaligned camera never counts.
    s.chunk->addCamera()->setSensor(s.chunk->sensorAt(0));
    ReportImages five;
    overlapOf(five);
    EXPECT_DOUBLE_EQ(five.meanOverlap, 5);

    // Tiles counted on one thread and on four give the same bytes.
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    ReportImages one;
    overlapOf(one);
    omp_set_num_threads(4);
    ReportImages many;
    overlapOf(many);
    omp_set_num_threads(before);
    ASSERT_EQ(one.overlap.width, many.overlap.width);
    EXPECT_TRUE(std::equal(one.overlap.data,
                           one.overlap.data + one.overlap.width * one.overlap.height * 3,
                           many.overlap.data));
    EXPECT_EQ(one.meanOverlap, many.meanOverlap);
}

TEST(ProcessingReport, TheElevationSectionFollowsItsPreview) {
    REQUIRE_PDF_TOOLS();
    ensureGuiApplication();
    DemSurvey s;
    const fs::path pdf = s.dir.path / "dem.pdf";
    ProcessingReport report;
    std::copy(kIdentity, kIdentity + 16, report.viewTransform.begin());
    report.write(s.frame, pdf.string(), ProgressCallback());
    const std::string text = checkedText(pdf);
    EXPECT_TRUE(contains(text, "Digital Elevation Model")) << text;
    EXPECT_TRUE(contains(text, "Reconstructed digital elevation model."));
    // The DEM's cells of half a metre (on the ground, at the projection's scale there).
    const double resolution = s.terrain.dem->resolution();
    EXPECT_NEAR(resolution, 0.5, 0.002);
    EXPECT_TRUE(contains(text, formatResolution('g', 3, kAutomaticPower, resolution))) << text;
    EXPECT_TRUE(
        contains(text, formatPointDensity('g', 3, kAutomaticPower, 1 / (resolution * resolution))));
    // The whole preview has heights: the coverage is the square extent.
    EXPECT_NEAR(
        report.images.coverageArea,
        (report.images.right - report.images.left) * (report.images.top - report.images.bottom),
        1e-6 * report.images.coverageArea);
    EXPECT_FALSE(contains(text, "nan"));
}

TEST(ReportData, TiePointsAreDrawnOnTheNearestPixelCentre) {
    // Identity transforms: preview coordinates are chunk coordinates; a 4 x 1 grid over x 0..4.
    ReportScene s;
    const auto add = [&](double x, double z, std::uint32_t track, bool valid = true, float w = 1) {
        PointCloud::Point p;
        p.coord[0] = float(x);
        p.coord[1] = 0.5f;
        p.coord[2] = float(z);
        p.coord[3] = w;
        p.flags = valid ? PointCloud::Point::kValid : 0;
        p.track_id = track;
        s.points->elements.push_back(p);
    };
    add(-0.6, 9, 0);          // u = -0.6: dropped
    add(-0.4, 1, 0);          // u = -0.4: column 0
    add(1.45, 2, 1);          // column 0, higher
    add(1.6, 5, 1);           // column 1
    add(1.7, 5, 3);           // column 1, same height, later: its colour wins; track 3 of 3: black
    add(2.9, 7, 2, false);    // invalid
    add(2.9, 7, 2, true, 0);  // a direction
    add(3.4, 4, 2);           // column 2 (u - 0.5 = 2.9)
    s.finish();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(3);
    tracks->elements[0].color[0] = 10;
    tracks->elements[1].color[0] = 20;
    tracks->elements[2].color[0] = 30;
    s.cloud->setTracks(tracks);
    ReportImages images;
    images.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const typed_image<float> heights =
        renderTiePointElevation(images, s.frame, 4, 1, {0, 0}, {4, 1}, -1);
    EXPECT_EQ(heights.at(0, 0, 0), 2);
    EXPECT_EQ(heights.at(1, 0, 0), 5);
    EXPECT_EQ(heights.at(2, 0, 0), 4);
    EXPECT_EQ(heights.at(3, 0, 0), -1);  // no point: no data
    const typed_image<unsigned char> colours =
        renderTiePointColors(images, s.frame, 4, 1, {0, 0}, {4, 1});
    EXPECT_EQ(colours.at(0, 0, 0), 20);
    EXPECT_EQ(colours.at(1, 0, 0), 0);  // the later point, of a track beyond the table
    EXPECT_EQ(colours.at(1, 0, 1), 0);
    EXPECT_EQ(colours.at(2, 0, 0), 30);
    EXPECT_EQ(colours.at(3, 0, 0), 255);
    // Points at infinity or far outside never reach an integer pixel.
    add(1e300, 1, 0);
    add(std::nan(""), 1, 0);
    EXPECT_EQ(renderTiePointElevation(images, s.frame, 4, 1, {0, 0}, {4, 1}, -1).at(3, 0, 0), -1);
}

TEST(ReportData, TheModelIsDrawnTopMostFirst) {
    // Identity transforms; a 4 x 2 grid over x 0..4, y 0..2. A red square over x 1..3 at
    // height 5 and a blue triangle above it at height 7 covering the centre (2.5, 0.5).
    ReportScene s;
    s.finish();
    auto mesh = std::make_shared<Mesh>();
    const auto vertex = [&](float x, float y, float z, std::uint8_t r, std::uint8_t b) {
        Mesh::Vertex v;
        v.position = {x, y, z};
        v.color = {r, 0, b};
        mesh->vertices.push_back(v);
    };
    vertex(1, 0, 5, 255, 0);
    vertex(3, 0, 5, 255, 0);
    vertex(3, 2, 5, 255, 0);
    vertex(1, 2, 5, 255, 0);
    vertex(2, 0, 7, 0, 255);
    vertex(3.5f, 0, 7, 0, 255);
    vertex(2, 1.5f, 7, 0, 255);
    mesh->faces.push_back({{0, 1, 2}, 0});
    mesh->faces.push_back({{0, 2, 3}, 0});
    mesh->faces.push_back({{4, 5, 6}, 0});
    mesh->faces.push_back({{4, 5, 99}, 0});  // an index beyond the vertices: skipped
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    s.frame->setModel(model);
    ReportImages images;
    images.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto heights = renderModelElevation(images, s.frame, 4, 2, {0, 0}, {4, 2}, -1);
    EXPECT_EQ(heights.at(0, 0, 0), -1);
    EXPECT_EQ(heights.at(1, 0, 0), 5);
    EXPECT_EQ(heights.at(2, 0, 0), 7);
    EXPECT_EQ(heights.at(2, 1, 0), 5);
    EXPECT_EQ(heights.at(3, 1, 0), -1);
    const auto colours = renderModelColors(images, s.frame, 4, 2, {0, 0}, {4, 2});
    EXPECT_EQ(colours.at(0, 0, 0), 255);  // background white
    EXPECT_EQ(colours.at(0, 0, 1), 255);
    EXPECT_EQ(colours.at(1, 0, 0), 255);  // red
    EXPECT_EQ(colours.at(1, 0, 1), 0);
    EXPECT_EQ(colours.at(2, 0, 2), 255);  // blue, on top
    EXPECT_EQ(colours.at(2, 0, 0), 0);
    // The dispatchers take the model before the tie points.
    EXPECT_EQ(renderElevationPreview(images, s.frame, 4, 2, {0, 0}, {4, 2}, -1).at(2, 0, 0), 7);
    EXPECT_EQ(renderColorPreview(images, s.frame, 4, 2, {0, 0}, {4, 2}).at(1, 0, 1), 0);
    EXPECT_THROW(renderModelElevation(images, ReportScene().frame, 1, 1, {0, 0}, {1, 1}, -1),
                 null_model);
}

TEST(ReportData, TexturedModelsAreDrawnFromTheirPages) {
    // A square over x 1..3 (grid columns 1 and 2) whose texture coordinates all point at one
    // texel of a 4 x 1 page: texel 0 green and covered, texel 1 uncovered next to it (kept,
    // purple), texels 2 and 3 uncovered and far from any chart (white).
    typed_image<unsigned char> rgba(4, 1, 4);
    const std::uint8_t texels[4][4] = {
        {0, 200, 0, 255}, {128, 0, 128, 0}, {10, 10, 10, 0}, {10, 10, 10, 0}};
    for (std::size_t x = 0; x < 4; ++x) {
        for (int c = 0; c < 4; ++c) {
            rgba.at(x, 0, c) = texels[x][c];
        }
    }
    ASSERT_TRUE(rgba.setChannelLayout(ChannelLayout{ChannelLayout::kRGBA}));
    std::string png;
    ASSERT_TRUE(encodeImage(png, Image(rgba)));
    struct Case {
        float s;                   // texture coordinate of every corner
        bool matchingFaces;        // one texture face per face
        std::uint8_t expected[3];  // colour of grid pixel (1, 0)
    };
    const Case cases[] = {{0.125f, true, {0, 200, 0}},
                          {0.375f, true, {128, 0, 128}},
                          {0.625f, true, {255, 255, 255}},
                          {0.125f, false, {255, 0, 0}}};  // vertex colours
    for (const Case& c : cases) {
        ReportScene scene;
        scene.finish();
        auto mesh = std::make_shared<Mesh>();
        for (const auto& p : {vector3<float>{1, 0, 5}, vector3<float>{3, 0, 5},
                              vector3<float>{3, 2, 5}, vector3<float>{1, 2, 5}}) {
            Mesh::Vertex v;
            v.position = p;
            v.color = {255, 0, 0};
            mesh->vertices.push_back(v);
        }
        mesh->faces.push_back({{0, 1, 2}, 0});
        mesh->faces.push_back({{0, 2, 3}, 0});
        mesh->texVertices.push_back({c.s, 0.5f});
        mesh->texFaces.push_back({{0, 0, 0}, 0});
        if (c.matchingFaces) {
            mesh->texFaces.push_back({{0, 0, 0}, 0});
        }
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        model->setTexture(0, Texture::fromData(png));
        scene.frame->setModel(model);
        ReportImages images;
        images.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const auto colours = renderModelColors(images, scene.frame, 4, 2, {0, 0}, {4, 2});
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(colours.at(1, 0, k), c.expected[k]) << c.s << " channel " << k;
        }
        EXPECT_EQ(colours.at(0, 0, 1), 255);  // no face: white
    }
}

TEST(ReportData, TheDenseCloudIsDrawnFromTheNodesInView) {
    // Identity transforms. Red points at height 5 over x 0..4, y 0..2 every 0.5, a blue point
    // at height 7 above (2.5, 0.5), and a removed point at height 9 above (0.75, 1.25).
    ReportScene s;
    s.finish();
    std::vector<DensePoints::InputPoint> input;
    const auto add = [&](float x, float y, float z, std::uint8_t r, std::uint8_t b,
                         std::uint8_t classByte = 0) {
        DensePoints::InputPoint p;
        p.position[0] = x;
        p.position[1] = y;
        p.position[2] = z;
        p.colour[0] = r;
        p.colour[2] = b;
        p.classByte = classByte;
        input.push_back(p);
    };
    for (float x = 0.25f; x < 4; x += 0.5f) {
        for (float y = 0.25f; y < 2; y += 0.5f) {
            add(x, y, 5, 255, 0);
        }
    }
    add(2.5f, 0.5f, 7, 0, 255);
    add(0.75f, 1.25f, 9, 0, 0, 0x80);
    auto points = std::make_shared<DensePoints>();
    points->init({0, 0, 0, 4, 2, 9}, 0.001);
    ASSERT_TRUE(points->build(input, true));
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    s.frame->setDenseCloud(cloud);
    ReportImages images;
    images.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A coarse grid (drawn from the root's coarse points) and a fine one (refined to leaves).
    for (const std::size_t scale : {1u, 64u}) {
        const std::size_t w = 4 * scale, h = 2 * scale;
        const auto heights = renderDenseElevation(images, s.frame, w, h, {0, 0}, {4, 2}, -1);
        const auto colours = renderDenseColors(images, s.frame, w, h, {0, 0}, {4, 2});
        // The pixel holding (2.5, 0.5) shows the blue point; the one of (0.75, 1.25) the red
        // plane, not the removed point above it.
        const std::size_t bc = std::size_t(2.5 * double(scale) - 0.5);
        const std::size_t br = std::size_t(0.5 * double(scale) - 0.5);
        EXPECT_NEAR(heights.at(bc, br, 0), 7, 0.05) << scale;  // coarse points are coarser
        EXPECT_EQ(colours.at(bc, br, 2), 255) << scale;
        const std::size_t rc = std::size_t(0.75 * double(scale) - 0.5);
        const std::size_t rr = std::size_t(1.25 * double(scale) - 0.5);
        EXPECT_NEAR(heights.at(rc, rr, 0), 5, 0.05) << scale;
        EXPECT_EQ(colours.at(rc, rr, 0), 255) << scale;
        EXPECT_EQ(colours.at(rc, rr, 2), 0) << scale;
    }
    EXPECT_THROW(renderDenseColors(images, ReportScene().frame, 1, 1, {0, 0}, {1, 1}),
                 null_dense_cloud);
}

TEST(ReportData, UnreferencedChunksHaveNoErrorRecordsAndKeepTheView) {
    ReportScene s;
    const auto sensor = s.sensor("c", 1000, 0.005, false);
    s.camera(sensor, {0, 0, -50}, {1, 1, 1});
    s.tiePoints(3, 0, 0);
    s.finish();
    ReportImages images;
    images.setViewTransform(kIdentity);
    images.collectReportData(s.frame, ProgressCallback());
    EXPECT_TRUE(images.cameraErrors.empty());
    EXPECT_EQ(images.demResolution, 0);
    EXPECT_EQ(images.pointDensity, 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(images.projection[std::size_t(i)], kIdentity[i]);
    }
}

TEST(ReportData, RefusesWhatCannotBeReported) {
    ReportImages images;
    EXPECT_THROW(images.collectSurveyExtent(nullptr), null_frame);
    ReportScene bare;
    EXPECT_THROW(images.collectSurveyExtent(bare.frame), null_point_cloud);
    EXPECT_FALSE(reportAvailable(nullptr));
    EXPECT_FALSE(reportAvailable(bare.frame));

    ReportScene unaligned;
    unaligned.reference();
    unaligned.camera(unaligned.sensor("c", 1000, 0.005, false), {0, 0, 0}, {}, false);
    unaligned.finish();
    EXPECT_TRUE(reportAvailable(unaligned.frame));
    try {
        images.collectSurveyExtent(unaligned.frame);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No aligned cameras");
    }
}

TEST(ReportData, EmptyAndOnePointExtentsStayFinite) {
    // Nothing at all: no cameras, no points.
    ReportScene empty;
    empty.finish();
    ReportImages a;
    a.setViewTransform(kIdentity);
    a.collectSurveyExtent(empty.frame);
    // One aligned camera and no points: a single point.
    ReportScene one;
    one.camera(one.sensor("c", 1000, 0.005, false), {3, 4, -5}, {});
    one.finish();
    ReportImages b;
    b.setViewTransform(kIdentity);
    b.collectSurveyExtent(one.frame);
    for (const ReportImages* r : {&a, &b}) {
        EXPECT_TRUE(std::isfinite(r->left) && std::isfinite(r->right));
        EXPECT_GT(r->right - r->left, 0);
        EXPECT_GT(r->top - r->bottom, 0);
    }
    EXPECT_NEAR((b.left + b.right) / 2, 3, 1e-9);
    EXPECT_NEAR((b.top + b.bottom) / 2, 4, 1e-9);
}

TEST(ProcessingReport, PrintsTheSurveyFiguresAndParameters) {
    REQUIRE_PDF_TOOLS();
    ensureGuiApplication();
    Survey s;
    TempDir dir;
    const fs::path pdf = dir.path / "report.pdf";
    ProcessingReport report;
    std::copy(kIdentity, kIdentity + 16, report.viewTransform.begin());
    report.write(s.frame, pdf.string(), ProgressCallback());
    const std::string text = checkedText(pdf);

    EXPECT_TRUE(contains(text, "Kestrin Orbisculp")) << text;
    EXPECT_TRUE(contains(text, "Processing Report"));
    EXPECT_TRUE(contains(text, "Survey Data"));
    // Some line holding the label also holds the value.
    const auto labelled = [&](const std::string& label, const std::string& value) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (contains(line, label) && contains(line, value)) {
                return;
            }
        }
        ADD_FAILURE() << "no line with " << label << " and " << value << "\n" << text;
    };
    labelled("Number of images:", "5");
    labelled("Camera stations:", "4");
    labelled("Tie points:", "100");
    labelled("Projections:", "400");
    labelled("Reprojection error:", "0.5 pix");
    labelled("Ground resolution:",
             formatResolution('g', 3, kAutomaticPower, report.images.groundResolution));
    labelled("Ground resolution:",
             formatResolution('g', 3, kAutomaticPower, surveyDistance() / 1000));
    labelled("Flying altitude:", formatLength('g', 3, kAutomaticPower, surveyDistance()));
    // The cameras table: one sensor, precalibrated, 5 mm focal length (1000 px of 5 um).
    labelled("Test camera", "1000 x 1000");
    labelled("Test camera", "5 mm");
    labelled("Test camera", "5 x 5 um");
    labelled("Test camera", "Yes");
    EXPECT_TRUE(contains(text, "Table 1. Cameras."));
    EXPECT_TRUE(contains(text, "Fig. 1. Camera locations and image overlap."));

    // Camera calibration: every residual is half a pixel along x, drawn 5 points long, so the
    // scale bar stands for 2 pixels; the image count includes the unaligned camera.
    EXPECT_TRUE(contains(text, "Camera Calibration"));
    EXPECT_TRUE(contains(text, "Fig. 2. Image residuals for Test camera."));
    EXPECT_TRUE(contains(text, "2 pix")) << text;
    EXPECT_TRUE(contains(text, "5 images"));
    labelled("Type:", "Frame");
    labelled("Type:", "F:");
    labelled("F:", "1000");

    // Camera locations: X, Y, Z are the root mean squares of the known errors.
    EXPECT_TRUE(contains(text, "Camera Locations"));
    EXPECT_TRUE(contains(text, "Fig. 3. Camera locations and error estimates."));
    const double x = std::sqrt((0.03 * 0.03 * 2) / 4), y = std::sqrt((0.04 * 0.04 * 2) / 4);
    const double z = 0.02, total = std::sqrt(x * x + y * y + z * z);
    EXPECT_TRUE(contains(text, "X error (cm)")) << text;
    for (double v : {x, y, z, std::sqrt(x * x + y * y), total}) {
        EXPECT_TRUE(contains(text, formatNumber('g', 6, v * 100))) << v * 100 << "\n" << text;
    }
    EXPECT_TRUE(contains(text, "Table 2. Average camera location error."));

    // Ground control points: millimetres (the larger total is 5 mm), one row per group.
    EXPECT_TRUE(contains(text, "Ground Control Points"));
    EXPECT_TRUE(contains(text, "Fig. 4. GCP locations."));
    EXPECT_TRUE(contains(text, "Control points RMSE."));
    EXPECT_TRUE(contains(text, "Check points RMSE."));
    EXPECT_TRUE(contains(text, "X error (mm)"));
    const MarkerError& gcp = report.images.markerErrors[0];
    labelled("GCP1", QString::number(gcp.error[0] * 1000, 'g', 6).toStdString());
    labelled("GCP1", QString::number(gcp.reprojectionError, 'f', 3).toStdString() + " (2)");
    labelled("CHK1",
             QString::number(report.images.markerErrors[1].error[2] * 1000, 'g', 6).toStdString());
    EXPECT_TRUE(contains(text, "Control points.")) << text;
    EXPECT_TRUE(contains(text, "Check points."));
    // Scale bars: metres as stored.
    EXPECT_TRUE(contains(text, "Scale Bars"));
    EXPECT_TRUE(contains(text, "Distance (m)"));
    labelled("GCP1_CHK1",
             QString::number(report.images.scalebarErrors[0].distance, 'g', 6).toStdString());
    EXPECT_TRUE(contains(text, "Control scale bars."));
    EXPECT_FALSE(contains(text, "Check scale bars."));

    // The elevation model from the tie points, after the scale bars.
    EXPECT_TRUE(contains(text, "Fig. 5. Reconstructed digital elevation model.")) << text;
    EXPECT_LT(text.find("Scale Bars"), text.find("Digital Elevation Model"));

    // Processing parameters: the general group, the chunk's steps and the software.
    EXPECT_TRUE(contains(text, "Processing Parameters"));
    labelled("Cameras   ", "5");
    labelled("Aligned cameras", "4");
    labelled("Accuracy", "High");
    labelled("Matching time", "1 hour 1 minute");
    labelled("Alignment time", "1 minute 1 second");
    labelled("Optimization time", "1 day 1 hour");
    // The build's own version, as the banners and -dumpversion print it.
    labelled("Version",
             std::to_string(ORB_VERSION_MAJOR) + "." + std::to_string(ORB_VERSION_MINOR) + "." +
                 std::to_string(ORB_VERSION_PATCH) + " build " + std::to_string(ORB_VERSION_BUILD));
    labelled("Platform", "64 bit");
    EXPECT_FALSE(contains(text, "nan"));
    EXPECT_FALSE(contains(text, "inf"));
}

TEST(ProcessingReport, TitlePageIsNotBlank) {
    if (!haveTool("pdftoppm")) {
        GTEST_SKIP() << "pdftoppm (poppler-utils) is needed: scripts/setup --tests installs it";
    }
    ensureGuiApplication();
    Survey s;
    TempDir dir;
    const fs::path pdf = dir.path / "title.pdf";
    ASSERT_TRUE(
        exportReport(s.frame, pdf.string(), "My survey", "", kIdentity, ProgressCallback()));
    int status = -1;
    run("pdftoppm -f 1 -l 1 -r 20 -gray '" + pdf.string() + "' '" + (dir.path / "p").string() + "'",
        &status);
    ASSERT_EQ(status, 0);
    fs::path page;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        if (e.path().extension() == ".pgm") {
            page = e.path();
        }
    }
    ASSERT_FALSE(page.empty());
    std::ifstream in(page, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::string pixels((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(pixels.size(), std::size_t(w) * std::size_t(h));
    std::size_t dark = 0;
    for (unsigned char p : pixels) {
        dark += p < 128;
    }
    EXPECT_GT(dark, 10u);  // the title lines
    if (haveTool("pdftotext")) {
        EXPECT_TRUE(contains(run("pdftotext -f 1 -l 1 '" + pdf.string() + "' -"), "My survey"));
    }
}

// A PDF viewer shows the document's title (its information dictionary's Title): the title
// page's two lines, the defaults where the caller gave none.
TEST(ProcessingReport, TheDocumentIsTitledAsItsTitlePage) {
    REQUIRE_PDF_TOOLS();
    ensureGuiApplication();
    Survey s;
    TempDir dir;
    struct Case {
        const char* title;
        const char* description;
        const char* expected;
    };
    const Case cases[] = {
        {"My survey", "", "My survey \u2013 Processing Report"},
        {"", "", "Kestrin Orbisculp \u2013 Processing Report"},
        {"Ch\u00e2teau", "Flight 2", "Ch\u00e2teau \u2013 Flight 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const fs::path pdf = dir.path / "titled.pdf";
        ASSERT_TRUE(exportReport(s.frame, pdf.string(), c.title, c.description, kIdentity,
                                 ProgressCallback()));
        const std::string info = run("pdfinfo -enc UTF-8 '" + pdf.string() + "'");
        const std::size_t at = info.find("Title:");
        ASSERT_NE(at, std::string::npos) << info;
        const std::size_t value = info.find_first_not_of(' ', at + 6);
        EXPECT_EQ(info.substr(value, info.find('\n', at) - value), c.expected) << info;
        const std::size_t creator = info.find("Creator:");
        ASSERT_NE(creator, std::string::npos) << info;
        const std::size_t name = info.find_first_not_of(' ', creator + 8);
        EXPECT_EQ(info.substr(name, info.find('\n', creator) - name), "Kestrin Orbisculp") << info;
    }
}

TEST(ProcessingReport, ZeroErrorsAndEmptyExtentsPrintNoNaN) {
    REQUIRE_PDF_TOOLS();
    ensureGuiApplication();
    // Every reference location exact: rms and zmax are 0.
    ReportScene exact;
    exact.reference();
    const auto sensor = exact.sensor("c", 1000, 0, false);
    exact.camera(sensor, {0, 0, -50}, {});
    exact.camera(sensor, {5, 0, -50}, {});
    exact.tiePoints(4, 0, 0);
    exact.finish();
    // Nothing aligned and no points in an unreferenced chunk: an empty extent.
    ReportScene empty;
    empty.camera(empty.sensor("d", 1000, 0.005, false), {0, 0, 0}, {}, false);
    empty.finish();
    TempDir dir;
    int k = 0;
    for (ReportScene* scene : {&exact, &empty}) {
        const fs::path pdf = dir.path / ("r" + std::to_string(k++) + ".pdf");
        ASSERT_TRUE(
            exportReport(scene->frame, pdf.string(), "", "", kIdentity, ProgressCallback()));
        const std::string text = checkedText(pdf);
        EXPECT_FALSE(contains(text, "nan")) << text;
        EXPECT_FALSE(contains(text, "inf")) << text;
        EXPECT_TRUE(contains(text, "Processing Parameters"));
    }
    const std::string first = run("pdftotext '" + (dir.path / "r0.pdf").string() + "' -");
    EXPECT_TRUE(contains(first, "Camera Locations"));
    EXPECT_TRUE(contains(first, "unknown"));  // no pixel size
    EXPECT_TRUE(contains(first, "x 1"));      // no exaggeration
}

TEST(ProcessingReport, UnwritablePathsFailWithTheirName) {
    ensureGuiApplication();
    Survey s;
    const std::string path = "/nonexistent-folder/report.pdf";
    try {
        exportReport(s.frame, path, "", "", kIdentity, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't create file: " + path + " (No such file or directory)");
    }
}

TEST(ProcessingReport, AFailedReportLeavesTheOldFile) {
    ensureGuiApplication();
    // A referenced chunk without aligned cameras fails after the document was begun.
    ReportScene unaligned;
    unaligned.reference();
    unaligned.camera(unaligned.sensor("c", 1000, 0.005, false), {0, 0, 0}, {}, false);
    unaligned.finish();
    TempDir dir;
    const fs::path pdf = dir.path / "report.pdf";
    {
        std::ofstream old(pdf);
        old << "previous report";
    }
    EXPECT_THROW(exportReport(unaligned.frame, pdf.string(), "", "", kIdentity, ProgressCallback()),
                 std::runtime_error);
    std::ifstream in(pdf);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "previous report");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// The file size limit of this process lowered to `bytes` while it lives (writes past it fail
// with EFBIG instead of raising SIGXFSZ), as a disk that fills up part-way through a file.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        (void)::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A disk that takes only part of the report: the export fails with the file's name, the report
// there before stays byte for byte and no temporary is left. Just above the report's own size the
// same export writes it whole.
TEST(ProcessingReport, ADiskThatFillsUpKeepsTheOldReport) {
    ensureGuiApplication();
    Survey s;
    TempDir dir;
    const fs::path pdf = dir.path / "report.pdf";
    ASSERT_TRUE(exportReport(s.frame, pdf.string(), "", "", kIdentity, ProgressCallback()));
    const auto whole = static_cast<rlim_t>(fs::file_size(pdf));
    const std::string old = "previous report";
    {
        std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
        out << old;
    }
    std::string message = "(no exception)";
    {
        const FileSizeLimit limit(whole / 2);
        ASSERT_TRUE(limit.ok());
        try {
            (void)exportReport(s.frame, pdf.string(), "", "", kIdentity, ProgressCallback());
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    }
    EXPECT_EQ(message, "Can't close file: " + pdf.string() + " (File too large)");
    std::ifstream in(pdf, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), old);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"report.pdf"});
    {
        // The date on the title page may differ by its length: some room above the size.
        const FileSizeLimit limit(whole + 4096);
        ASSERT_TRUE(limit.ok());
        EXPECT_TRUE(exportReport(s.frame, pdf.string(), "", "", kIdentity, ProgressCallback()));
    }
    EXPECT_GT(fs::file_size(pdf), whole / 2);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"report.pdf"});
}

// A page writer on a fresh file with the given top and bottom margins.
// Qt's printer needs the application object before it is made.
struct GuiApplication {
    GuiApplication() { ensureGuiApplication(); }
};

struct PageFile {
    GuiApplication app;
    TempDir dir;
    fs::path pdf = dir.path / "table.pdf";
    ReportPrinter printer;
    explicit PageFile(double verticalMargin) {
        printer.setMargins(45, 45, verticalMargin, verticalMargin);
        EXPECT_TRUE(printer.open(QString::fromStdString(pdf.string())));
        printer.setFont("Helvetica", 12, kWeightNormal);
    }
};

std::vector<ReportTableRow> numberedRows(int n) {
    std::vector<ReportTableRow> rows;
    appendTableRow(rows, {"Name", "Value"}, true);
    for (int i = 1; i <= n; ++i) {
        appendTableRow(rows, {QString("row%1").arg(i), QString::number(i * 10)}, false);
    }
    return rows;
}

TEST(ReportPrinter, LongTablesContinueOnNewPagesWithTheirHeader) {
    REQUIRE_PDF_TOOLS();
    PageFile f(45);
    ASSERT_TRUE(f.printer.drawTable(numberedRows(100)));
    const int pages = f.printer.pageCount();
    ASSERT_TRUE(f.printer.close());
    const std::string text = checkedText(f.pdf);
    EXPECT_EQ(pageCount(f.pdf), pages);
    EXPECT_GE(pages, 3);  // 22-point rows: about 34 a page
    std::size_t headers = 0;
    for (std::size_t at = text.find("Name"); at != std::string::npos;
         at = text.find("Name", at + 1)) {
        ++headers;
    }
    EXPECT_EQ(headers, std::size_t(pages));
    EXPECT_TRUE(contains(text, "row1 "));
    EXPECT_TRUE(contains(text, "row100"));
    EXPECT_FALSE(f.printer.drawTable({}));
}

TEST(ReportPrinter, TablesEndOnPagesTooShortForTwoRows) {
    REQUIRE_PDF_TOOLS();
    // A4 is 842 points high: margins of 400 leave 42, less than two 22-point rows.
    PageFile f(400);
    ASSERT_TRUE(f.printer.drawTable(numberedRows(5)));
    EXPECT_EQ(f.printer.pageCount(), 5);  // header and one row on each page
    ASSERT_TRUE(f.printer.close());
    const std::string text = checkedText(f.pdf);
    EXPECT_TRUE(contains(text, "row5"));
}

// A device that takes `room` bytes and refuses every byte after them.
class FillingDevice : public QIODevice {
  public:
    explicit FillingDevice(qint64 room) : room_(room) { (void)open(QIODevice::WriteOnly); }
    qint64 taken() const { return taken_; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        const qint64 n = std::min(size, room_ - taken_);
        taken_ += n;
        return n > 0 ? n : -1;
    }

  private:
    qint64 room_;
    qint64 taken_ = 0;
};

// The printer's close is where a refused byte shows: on a device that fills up it says false,
// on one with room enough for the document true.
TEST(ReportPrinter, CloseFailsWhenTheDeviceRefusedPartOfTheDocument) {
    const GuiApplication app;
    const auto printOn = [](QIODevice* device) {
        ReportPrinter printer;
        printer.setMargins(45, 45, 45, 45);
        EXPECT_TRUE(printer.open(device));
        printer.setFont("Helvetica", 12, kWeightNormal);
        EXPECT_TRUE(printer.drawTable(numberedRows(100)));
        return printer.close();
    };
    FillingDevice roomy(qint64{1} << 30);
    EXPECT_TRUE(printOn(&roomy));
    ASSERT_GT(roomy.taken(), 1000);
    FillingDevice full(roomy.taken() - 1);  // one byte short
    EXPECT_FALSE(printOn(&full));
    FillingDevice exact(roomy.taken());
    EXPECT_TRUE(printOn(&exact));
}

}  // namespace processing_report_test
}  // namespace orb

// Each test file of the unity batches keeps its macros to itself.
#undef REQUIRE_PDF_TOOLS
