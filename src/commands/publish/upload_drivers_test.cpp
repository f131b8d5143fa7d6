/*
 * Runs the upload drivers against small scenes and an HTTP service on loopback, checking what
 * packaging writes, what it refuses and what the service receives. The tests that upload install
 * the fake service through PublishNetwork, start the driver with runUpload() or by hand and then
 * inspect the recorded requests. Others call package() alone and look at the bytes, the box and
 * the code it left in the driver. Drivers keep a reference to the caller's chunk pointer, so each
 * test holds that pointer in a variable that outlives them.
 */
#include "commands/publish/upload_drivers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace upload_drivers_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// A file that can't be opened gives an empty array, so a comparison with a real package fails
// instead of stopping the test.
QByteArray fileBytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Nothing of a package stays in the temporary folder.
int leftoverPackages() {
    // Packages go below a temporary folder of this test process's own: the other publish test
    // processes that ctest runs beside it package in the system's temporary folder meanwhile.
    static const ScratchDirectory privateTemp;
    // Static, so the variable is set once, at the first call. QDir::tempPath() follows TMPDIR on
    // Unix, and the drivers take their folder from it; a test must therefore call this function
    // before it packages, or the first count looks in another place than the package used.
    static const bool redirected = qputenv("TMPDIR", QByteArray::fromStdString(privateTemp.path()));
    EXPECT_TRUE(redirected);
    // The pattern repeats the folder prefix used by the drivers' package folder; the two must
    // change together or this count stays at zero.
    return static_cast<int>(
        QDir(QDir::tempPath()).entryList({"orbisculp-publish-*"}, QDir::Dirs).size());
}

// A chunk of one frame with the terrain DEM (UTM 33N, (1000, 4750) to (1300, 5000), 0.5 m).
struct DemScene {
    // Order matters: the terrain is built from the path of `tiles` and is destroyed before that
    // directory.
    ScratchDirectory tiles;
    raster_export_test::TerrainDem terrain{tiles.path()};
    std::shared_ptr<Chunk> chunk = Chunk::create();
    DemScene() { chunk->addFrame()->setElevation(terrain.dem); }
};

// The service on loopback, installed as the publish network for one test.
struct PublishNetwork {
    // Members are built in this order and destroyed in reverse, so the application object is there
    // for the whole life of the manager and the service.
    testing::ApplicationFirst app;
    QNetworkAccessManager manager;
    FakeService service;
    explicit PublishNetwork(FakeService::Handler handler) : service(std::move(handler)) {
        // Runs in the body because it needs the service's base address, known once the service
        // member exists.
        installPublishNetwork(&manager, testing::fakeSites(service.base()));
    }
    // Uninstalls the network before the members go, so no pointer to a destroyed manager stays
    // behind.
    ~PublishNetwork() { installPublishNetwork(nullptr, PublishSites()); }
};

// Plays the 4DMapper dialogue: log in, create an upload, receive the file, and one last answer for
// any other path. The upload address it hands out points back to this service's own "/put", so the
// package arrives where the test can read it.
FakeResponse fourDMapper(const QString& base, const FakeRequest& r) {
    if (r.path() == "/v1/auth") {
        return {200, R"({"authToken": "T", "userId": "U"})"};
    }
    if (r.path() == "/v1/createUpload") {
        return {200, "{\"uploadId\": \"I\", \"uploadUrl\": \"" + base.toUtf8() + "/put\"}"};
    }
    if (r.path() == "/put") {
        return {200, ""};
    }
    // The length is given because the body holds a NUL: 9 bytes of JSON, the NUL and 4 bytes of
    // tail. Without it the array would end at the NUL and the driver's cut would go untested.
    return {200, QByteArray("{\"ok\": 1}\0tail", 14)};
}

// The scene chunk with a built mosaic of 96 x 32 one-metre grey pixels in UTM 33N (x 0 to 96,
// y 0 to 32), its tiles in `tiles`.
std::shared_ptr<Chunk> chunkWithMosaic(const std::string& tiles) {
    auto m = ortho_testing::sceneMosaic(tiles, 96, 32, 32, 2, ImageDataType::U8,
                                        ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
    // The expectation also does the work: init() is what gives the mosaic its system.
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    ortho_testing::writeSceneBlock<unsigned char>(
        *m, tiles + "/images0.zip",
        {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 60, 32, 200, 80, 16}});
    OrthomosaicEditor(m).build(ProgressCallback());
    const auto chunk = export_test::sceneChunk();
    chunk->currentFrame()->setOrthomosaic(m);
    return chunk;
}

// The spy is set up before the upload starts, because finished() can come from within upload()
// itself, as it does for an empty package. True means the signal came exactly once; it says
// nothing about the status.
bool runUpload(UploadDriver& driver) {
    QSignalSpy finished(&driver, &UploadDriver::finished);
    driver.upload();
    return testing::waitForSignals(finished) && finished.size() == 1;
}

TEST(UploadDrivers, DemPackageIsTheExportTasksGeoTiffAndItsBoxMatchesTheCode) {
    DemScene scene;
    PublishNetwork net([](const FakeRequest&) { return FakeResponse{}; });
    // The handler needs the service's base address, which exists only after construction, so a
    // placeholder is passed first and replaced here.
    net.service.handler = [&](const FakeRequest& r) { return fourDMapper(net.service.base(), r); };
    DemUploader driver(scene.chunk);
    driver.service = 1;
    driver.coordinateSystem = raster_export_test::utm33();
    driver.resolution = 1;
    driver.email = "e";
    driver.password = "p";
    // Taken before packaging, both for the comparison and because this call redirects the
    // temporary folder.
    const int before = leftoverPackages();
    ASSERT_TRUE(driver.package(ProgressCallback()));
    EXPECT_EQ(leftoverPackages(), before);
    EXPECT_EQ(driver.epsgCode, "32633");
    // The scene's own bounds: the output system is the DEM's own, so the box must come back
    // unchanged.
    EXPECT_NEAR(driver.west, 1000, 1e-6);
    EXPECT_NEAR(driver.south, 4750, 1e-6);
    EXPECT_NEAR(driver.east, 1300, 1e-6);
    EXPECT_NEAR(driver.north, 5000, 1e-6);
    // The chunk belongs to no saved project, hence the fallback name.
    EXPECT_EQ(driver.projectName, "Untitled");
    // The same export written by the task itself, byte for byte.
    ScratchDirectory out;
    TaskExportDem task;
    task.rasterFormat = 1;
    task.projection = driver.coordinateSystem;
    task.resolution = 1;
    task.path = out.path() + "/dem.tif";
    task.applyToFrame(scene.chunk->currentFrame(), ProgressCallback());
    // Copied before the upload, which moves the bytes out of the driver; the check after
    // runUpload() relies on that.
    const QByteArray package = driver.data;
    EXPECT_EQ(package, fileBytes(task.path));
    ASSERT_TRUE(runUpload(driver));
    EXPECT_TRUE(driver.data.isEmpty());
    // Login, creation of the upload, the file itself and the closing call. Index 1 is thus the
    // request that carries the code and the box, and index 2 the one whose body is the package.
    ASSERT_EQ(net.service.requests.size(), 4);
    EXPECT_EQ(net.service.requests[2].body, package);
    EXPECT_TRUE(net.service.requests[1].body.contains("\"epsgCode\": \"32633\""));
    EXPECT_TRUE(net.service.requests[1].body.contains("\"west\": 1000.00000000000000"));
    EXPECT_EQ(driver.status, 200);
    EXPECT_EQ(driver.reply, "{\"ok\": 1}");  // cut at the NUL byte
}

TEST(UploadDrivers, RasterResolutionsAndSystemsAreCheckedBeforeWriting) {
    DemScene scene;
    struct Case {
        double resolution;
        bool withEpsg;
        bool accepted;
    };
    // 0, -1 and NaN are no usable resolution. At 0.004 m the 300 x 250 m terrain would need 75000
    // x 62500 pixels, above kMaxPackagePixels, while 0.25 m needs 1200 x 1000. The last case has a
    // good resolution but a system without an EPSG code.
    const Case kCases[] = {{0, true, false},     {-1, true, false},  {std::nan(""), true, false},
                           {0.004, true, false}, {0.25, true, true}, {1, false, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.resolution);
        DemUploader driver(scene.chunk);
        driver.service = 1;
        driver.coordinateSystem =
            c.withEpsg ? raster_export_test::utm33() : CoordinateSystem("LOCAL");
        driver.resolution = c.resolution;
        if (c.accepted) {
            EXPECT_TRUE(driver.package(ProgressCallback()));
        } else {
            EXPECT_THROW((void)driver.package(ProgressCallback()), std::runtime_error);
            // The exception leaves package() before `data` is assigned.
            EXPECT_TRUE(driver.data.isEmpty());
        }
    }
}

TEST(UploadDrivers, OrthomosaicPackagesForBothServices) {
    ScratchDirectory tiles;
    const std::shared_ptr<Chunk> chunk = chunkWithMosaic(tiles.path());
    OrthomosaicUploader mapbox(chunk);
    mapbox.service = 0;
    mapbox.minLevel = 16;
    mapbox.maxLevel = 17;
    mapbox.title = "Quarry";
    ASSERT_TRUE(mapbox.package(ProgressCallback()));
    // An MBTiles file is an SQLite database, whose header is 16 bytes long with its closing NUL;
    // the explicit length brings that NUL into the comparison.
    EXPECT_TRUE(mapbox.data.startsWith(QByteArray("SQLite format 3\0", 16)));
    // The Mapbox road touches neither the box nor the code.
    EXPECT_EQ(mapbox.west, std::numeric_limits<double>::max());
    EXPECT_TRUE(mapbox.epsgCode.isEmpty());
    OrthomosaicUploader fourD(chunk);
    fourD.service = 1;
    fourD.coordinateSystem = raster_export_test::utm33();
    fourD.resolution = 2;
    ASSERT_TRUE(fourD.package(ProgressCallback()));
    // The two byte orders a TIFF may start with; either will do.
    EXPECT_TRUE(fourD.data.startsWith("II*") || fourD.data.startsWith("MM"));
    EXPECT_EQ(fourD.epsgCode, "32633");
    EXPECT_NEAR(fourD.west, 0, 1e-6);
    EXPECT_NEAR(fourD.east, 96, 1e-6);
    EXPECT_NEAR(fourD.north, 32, 1e-6);
}

TEST(UploadDrivers, MapboxTileSizesAndLevelsAreChecked) {
    ScratchDirectory tiles;
    const std::shared_ptr<Chunk> chunk = chunkWithMosaic(tiles.path());
    // The refused rows cover, in order, a tile size not in the list, levels above 30, a first
    // level above the last, a level below -1, and two last levels too fine for the mosaic. The row
    // with both levels at -1 shows that automatic levels skip the resolution check.
    struct Case {
        int tileSize, minLevel, maxLevel;
        bool accepted;
    };
    // The mosaic's 1 m pixels near the equator: level 21 of 256-pixel tiles has 7.5 cm pixels
    // (13 times finer, accepted), level 22 3.7 cm (27 times, refused).
    const Case kCases[] = {{300, 16, 17, false}, {256, 31, 31, false}, {256, 17, 16, false},
                           {256, -2, 16, false}, {256, 22, 22, false}, {256, 30, 30, false},
                           {256, 21, 21, true},  {256, -1, -1, true}};
    // A new driver for each row, so that no setting or package carries over from the one before.
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.tileSize << " " << c.minLevel << " " << c.maxLevel);
        OrthomosaicUploader driver(chunk);
        driver.service = 0;
        driver.tileSize = c.tileSize;
        driver.minLevel = c.minLevel;
        driver.maxLevel = c.maxLevel;
        if (c.accepted) {
            EXPECT_TRUE(driver.package(ProgressCallback()));
        } else {
            EXPECT_THROW((void)driver.package(ProgressCallback()), std::runtime_error);
        }
    }
}

TEST(UploadDrivers, MissingDataThrowsTheNullKinds) {
    // A named variable, because the driver stores a reference to the pointer it is given.
    std::shared_ptr<Chunk> none;
    DemUploader noChunk(none);
    EXPECT_THROW((void)noChunk.package(ProgressCallback()), null_chunk);
    std::shared_ptr<Chunk> empty = Chunk::create();
    // The frame is there but holds no data, so these drivers get past the chunk and frame checks
    // and fail on their own missing item.
    empty->addFrame();
    DemUploader noDem(empty);
    EXPECT_THROW((void)noDem.package(ProgressCallback()), null_elevation);
    OrthomosaicUploader noMosaic(empty);
    EXPECT_THROW((void)noMosaic.package(ProgressCallback()), null_orthomosaic);
    ModelUploader noModel(empty);
    EXPECT_THROW((void)noModel.package(ProgressCallback()), null_model);
    PointsUploader noPoints(empty);
    // The dense cloud is the default choice, so its exception is the one expected, not that of the
    // tie points.
    EXPECT_THROW((void)noPoints.package(ProgressCallback()), null_dense_cloud);
}

TEST(UploadDrivers, ModelPackageIsAZipThatUnzipAccepts) {
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    PublishNetwork net([](const FakeRequest&) {
        return FakeResponse{201, R"({"result": {"id": "m"}})"};
    });
    ModelUploader driver(chunk);
    driver.service = 1;
    driver.token = "tok";
    ASSERT_TRUE(driver.package(ProgressCallback()));
    // The scene's model lacks a texture or texture coordinates, so the archive is made without
    // texture export.
    EXPECT_FALSE(driver.textured);
    // The signature of a zip's first local file entry.
    EXPECT_TRUE(driver.data.startsWith("PK\x03\x04"));
    QTemporaryDir dir;
    QFile zip(dir.filePath("model.zip"));
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    zip.write(driver.data);
    // Closed before unzip runs, so that buffered bytes are on disk when the other process reads
    // them.
    zip.close();
    QProcess unzip;
    unzip.start("unzip", {"-l", zip.fileName()});
    // A missing unzip program makes waitForFinished() return false, which skips the rest of the
    // test and doesn't fail it.
    if (!unzip.waitForFinished(10000) || unzip.exitStatus() != QProcess::NormalExit) {
        GTEST_SKIP() << "unzip is needed to read the package";
    }
    EXPECT_EQ(unzip.exitCode(), 0);
    EXPECT_TRUE(unzip.readAllStandardOutput().contains("model.obj"));
    // The plane z = 0 of 2 x 2 unit squares, centred, its Z axis the file's Y: every vertex has
    // y = 0 and x, z in -1..1 with the box's centre at the origin.
    QProcess obj;
    obj.start("unzip", {"-p", zip.fileName(), "model.obj"});
    ASSERT_TRUE(obj.waitForFinished(10000));
    // Starts inverted so that the first vertex sets both bounds, as centreYUp() does.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    int vertices = 0;
    for (const QByteArray& line : obj.readAllStandardOutput().split('\n')) {
        if (line.startsWith("v ")) {
            const QList<QByteArray> f = line.simplified().split(' ');
            ++vertices;
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], f[i + 1].toDouble());
                hi[i] = std::max(hi[i], f[i + 1].toDouble());
            }
        }
    }
    // A grid of 2 x 2 squares has 3 x 3 corners.
    EXPECT_EQ(vertices, 9);
    EXPECT_NEAR(lo[1], 0, 1e-9);
    EXPECT_NEAR(hi[1], 0, 1e-9);
    // Bounds that add up to zero put the centre at the origin; the differences below check that
    // the size of 2 was kept.
    EXPECT_NEAR(lo[0] + hi[0], 0, 1e-9);
    EXPECT_NEAR(lo[2] + hi[2], 0, 1e-9);
    EXPECT_NEAR(hi[0] - lo[0], 2, 1e-9);
    EXPECT_NEAR(hi[2] - lo[2], 2, 1e-9);
    const QByteArray package = driver.data;
    ASSERT_TRUE(runUpload(driver));
    ASSERT_EQ(net.service.requests.size(), 1);
    const QList<testing::FakePart> parts = testing::multipartParts(net.service.requests[0]);
    // The archive is the last of the six parts, after the text fields.
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts[5].body, package);
    EXPECT_EQ(driver.status, 201);
}

TEST(UploadDrivers, PointsGoInTheUtmZoneWithABoxInThatZone) {
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    // The region is centred on the chunk's origin, which is also the point that picks the zone, so
    // the expected box is the origin's UTM position plus and minus half the size: 50 m east and
    // west, 30 m north and south.
    Region region;
    region.center = {0, 0, 0};
    region.size = {100, 60, 10};
    chunk->setRegion(region);
    PointsUploader driver(chunk);
    driver.service = 1;
    driver.denseCloud = false;
    EXPECT_EQ(driver.exportCrs().authority(), "EPSG::32633");
    ASSERT_TRUE(driver.package(ProgressCallback()));
    // The signature that opens LAS files, compressed ones included.
    EXPECT_TRUE(driver.data.startsWith("LASF"));
    EXPECT_EQ(driver.epsgCode, "32633");
    // Half a metre of tolerance, because lengths on the UTM grid differ slightly from lengths on
    // the ground.
    EXPECT_NEAR(driver.west, export_test::kUtmEast - 50, 0.5);
    EXPECT_NEAR(driver.east, export_test::kUtmEast + 50, 0.5);
    EXPECT_NEAR(driver.south, export_test::kUtmNorth - 30, 0.5);
    EXPECT_NEAR(driver.north, export_test::kUtmNorth + 30, 0.5);
}

TEST(UploadDrivers, AnIsolatedDatumIsLocalForPointsceneAndRefusedFor4DMapper) {
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    // Replaces the system after georeferencing, so the chunk has a complete transform and fails on
    // the missing link to WGS 84 alone.
    chunk->setCrs(CoordinateSystem(export_test::kIsolatedDatum));
    PointsUploader pointscene(chunk);
    pointscene.service = 2;
    pointscene.denseCloud = false;
    // A marker value: the local system has no code, so packaging must leave this field as it found
    // it.
    pointscene.epsgCode = "kept";
    EXPECT_TRUE(pointscene.exportCrs().isLocal());
    ASSERT_TRUE(pointscene.package(ProgressCallback()));
    EXPECT_EQ(pointscene.epsgCode, "kept");
    PointsUploader fourD(chunk);
    fourD.service = 1;
    fourD.denseCloud = false;
    // The same chunk with the other service: exportCrs() has no local fallback for it and throws.
    EXPECT_THROW((void)fourD.package(ProgressCallback()), std::runtime_error);
}

TEST(UploadDrivers, AnEmptyPackageFinishesAtOnceWithoutStatus) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    PublishNetwork net([](const FakeRequest&) { return FakeResponse{}; });
    // package() is not called, so `data` is empty although a service and a network are at hand.
    ModelUploader driver(chunk);
    driver.service = 1;
    QSignalSpy status(&driver, &UploadDriver::statusChanged);
    QSignalSpy range(&driver, &UploadDriver::subrangeChanged);
    ASSERT_TRUE(runUpload(driver));
    // Neither the status text nor the progress range is announced, and the status stays at its
    // starting -1, which tells this end apart from a failed upload with status 0.
    EXPECT_TRUE(status.isEmpty());
    EXPECT_TRUE(range.isEmpty());
    EXPECT_EQ(driver.status, -1);
    EXPECT_TRUE(net.service.requests.isEmpty());
}

TEST(UploadDrivers, PointsceneKeepsItsDataAndHearsTheCancel) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    PublishNetwork net([](const FakeRequest&) { return FakeResponse::stalled(); });
    PointsUploader driver(chunk);
    driver.service = 2;
    driver.username = "u";
    driver.password = "p";
    driver.projectName = "t";
    // Set by hand in place of packaging, as the chunk has no frame to export.
    driver.data = "laz";
    QSignalSpy finished(&driver, &UploadDriver::finished);
    driver.upload();
    // Checked while the upload is under way: the Pointscene branch copies the package and doesn't
    // move it out.
    EXPECT_EQ(driver.data, "laz");
    // Sent through the driver's own signal, the way a user's cancel arrives; the connection made
    // in upload() passes it on to the uploader.
    Q_EMIT driver.aborted();
    ASSERT_TRUE(testing::waitForSignals(finished));
    // A cancel ends like a failure without an answer: status 0 and the reason in `error`.
    EXPECT_EQ(driver.status, 0);
    EXPECT_FALSE(driver.error.isEmpty());
}

}  // namespace upload_drivers_test
}  // namespace orb
