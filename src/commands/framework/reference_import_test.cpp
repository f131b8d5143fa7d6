// The reference import labels the chunk with the file's coordinate system only after a read
// that succeeded, and only with every reference of the chunk in that system.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "commands/framework/reference_import.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"

namespace orb {
namespace reference_import_test {

namespace fs = std::filesystem;

// Each case imports into a fresh chunk in the old system. The two failures stop at different
// points, one at opening the file and one at reading it, and both must leave the system alone and
// set an error.
TEST(ReferenceImport, ChunkIsRelabelledOnlyAfterASuccessfulRead) {
    // The process id in the name keeps test processes that run side by side from writing the same
    // file.
    const fs::path file =
        fs::temp_directory_path() / ("orb_ref_" + std::to_string(::getpid()) + ".txt");
    // The stream is a temporary, so it is closed and its text written out by the end of this
    // statement, before any import opens the file.
    std::ofstream(file) << "point 1\t10\t20\t30\n";
    CoordinateSystem old;
    ASSERT_TRUE(old.init("EPSG::4326"));
    CoordinateSystem chosen;
    ASSERT_TRUE(chosen.init("EPSG::32633"));
    struct Case {
        const char* what;
        std::string path;
        std::string delimiter;
        bool ok;
    };
    // The second case uses the file that exists but an empty delimiter, so it is the options that
    // make it fail.
    const Case cases[] = {
        {"missing file", (file.string() + ".none"), "\t", false},
        {"unusable options", file.string(), "", false},
        {"good file", file.string(), "\t", true},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        chunk->setCrs(old);
        // The label equals that of the row, so the good import finds a marker to locate.
        chunk->addMarker()->setLabel("point 1");
        ReferenceImportOptions options;
        options.delimiter = c.delimiter;
        options.hasRotation = false;
        std::string error;
        EXPECT_EQ(importReferenceFile(chunk, c.path, chosen, options, &error), c.ok) << c.what;
        // Both systems are compared, so a chunk left in some third system would fail as well.
        EXPECT_EQ(chunk->frameBase()->crs() == chosen, c.ok) << c.what;
        EXPECT_EQ(chunk->frameBase()->crs() == old, !c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what;
        if (c.ok) {
            // One row met one entity, which shows that the read did more than succeed on nothing.
            EXPECT_EQ(options.matched, 1u);
        }
    }
    fs::remove(file);
}

// The first of a few hard cases that the conversion refuses: a latitude beyond the pole, then
// a compound system whose geoid is not installed.
bool refusedCase(const CoordinateSystem& source, vector3<double>& point, CoordinateSystem& target) {
    // The third case has coordinates far beyond any place on the earth, as a last resort if the
    // first two are accepted.
    const std::pair<vector3<double>, const char*> cases[] = {
        {{15, 95, 100}, "EPSG::32633"},
        {{15, 50, 100}, "EPSG::32633+5773"},
        {{1e300, 1e300, 0}, "EPSG::32633"},
    };
    for (const auto& [p, crs] : cases) {
        CoordinateSystem t;
        // A system that cannot be set up here says nothing about conversion, so the search goes on
        // with the next case.
        if (!t.init(crs)) {
            continue;
        }
        // Refusal means that the transform throws. One that returns a value, however odd, counts
        // as accepted and the loop moves on.
        try {
            (void)CoordinateSystem::transform(p, source, t);
        } catch (const std::exception&) {
            // The outputs are written only when a refusal was found; after a false return they
            // hold what the caller put in.
            point = p;
            target = t;
            return true;
        }
    }
    return false;
}

// Cameras P1 to P3 (photos /d/P<i>.JPG) and a marker "GCP", each at its place `at` in the
// chunk's system `crs` (no place: no reference).
struct Site {
    // The cameras are kept as their base objects, which carry the references, so the tests can
    // read those without going through a frame.
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::shared_ptr<MarkerBase> marker;
};
Site siteIn(const CoordinateSystem& crs, const std::vector<vector3<double>>& at) {
    Site site;
    site.chunk = Chunk::create();
    site.chunk->setCrs(crs);
    const auto frame = site.chunk->addFrame();
    // Passes 0 to 2 make the cameras and pass 3 the marker, so `at` reads as P1, P2, P3, GCP. A
    // list of one place locates P1 only, and an empty one leaves all four without a reference.
    for (int i = 0; i < 4; ++i) {
        const bool located = static_cast<std::size_t>(i) < at.size();
        if (i == 3) {
            site.marker = site.chunk->addMarker();
            site.marker->setLabel("GCP");
            if (located) {
                MarkerReference r;
                r.location = at[i];
                r.hasLocation = true;
                site.marker->setReference(r);
            }
            // The marker is the last thing made, and leaving here keeps the camera steps below
            // from running for it.
            break;
        }
        const auto camera = site.chunk->addCamera();
        camera->setLabel("P" + std::to_string(i + 1));
        const auto photo = std::make_shared<Photo>();
        photo->setPath("/d/P" + std::to_string(i + 1) + ".JPG");
        // The photo belongs to the camera of this frame, which is looked up by the key it shares
        // with the base. The photo is P1.JPG while the label is P1, and the import test names its
        // rows after the photo.
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        if (located) {
            CameraReference r;
            r.location = at[i];
            r.hasLocation = true;
            // The first angle is 0, 10 and 20 for the three cameras, so a rotation that ended up
            // on another camera would show.
            r.rotation = {10.0 * i, 2, 3};
            r.hasRotation = true;
            r.accuracy = {0.5, 0.5, 1};
            r.hasAccuracy = true;
            camera->setReference(r);
        }
        site.cameras.push_back(camera);
    }
    return site;
}

// A chunk whose references are in `chunkCrs` takes a text in `fileCrs` whose rows name some of
// its cameras (or none, or other photos): afterwards the chunk is in `fileCrs` with the rows'
// numbers where they located, and every other camera and the marker at its old place converted
// by the program's transform, rotation and accuracy kept; or, when the file located nothing or a
// place cannot be converted, exactly as it was.
TEST(ReferenceImport, EveryReferenceIsInTheFilesSystemAfterAnImport) {
    // Each case writes three rows, imports them and then compares the chunk either with its state
    // before or with the transform of each old place.
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem wgs84("EPSG::4326");
    const CoordinateSystem local("LOCAL");
    // The systems are built from their names in the constructor, which returns no result to check,
    // so their kinds are tested here before anything depends on them.
    ASSERT_TRUE(utm.isProjected() && wgs84.isGeographic() && local.isLocal());
    const std::vector<vector3<double>> inUtm = {{512345.6, 5123456.7, 300},
                                                {513000.25, 5124000.5, 310},
                                                {511000, 5122000, 290},
                                                {512500, 5123500, 280.5}};
    const std::vector<vector3<double>> inLocal = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const vector3<double> rows[] = {{15.25, 46.5, 400}, {15.5, 46.75, 410}, {15.75, 46.25, 420}};
    const vector3<double> utmRows[] = {
        {500100, 5100200, 400}, {500300, 5100400, 410}, {500500, 5100600, 420}};
    vector3<double> far;  // a place in WGS 84 that UTM 33 refuses
    CoordinateSystem refusing;
    // The last case cannot be built without a place and a system that refuses it, so the test
    // stops if none is found.
    ASSERT_TRUE(refusedCase(wgs84, far, refusing));
    struct Case {
        const char* what;
        CoordinateSystem chunkCrs;
        std::vector<vector3<double>> before;  // P1, P2, P3, GCP; fewer: the rest unreferenced
        CoordinateSystem fileCrs;
        const vector3<double>* rows;
        int located;  // rows name P1 up to this one; the others name photos of no camera
        bool ok;
        bool changes;
    };
    // A local chunk can take a file on the earth only while it has nothing to convert: without
    // references it succeeds, with them P3 and GCP stand in the way. In the last case the file
    // locates all three cameras and the marker alone sits at the refused place, yet the cameras
    // must keep their old references too.
    const Case cases[] = {
        {"UTM chunk, WGS 84 file locating none", utm, inUtm, wgs84, rows, 0, true, false},
        {"UTM chunk, WGS 84 file locating one", utm, inUtm, wgs84, rows, 1, true, true},
        {"UTM chunk, WGS 84 file locating all", utm, inUtm, wgs84, rows, 3, true, true},
        {"same system", utm, inUtm, utm, utmRows, 2, true, true},
        {"local chunk without references", local, {}, wgs84, rows, 2, true, true},
        {"local chunk with references", local, inLocal, wgs84, rows, 2, false, false},
        {"a place the file's system refuses",
         wgs84,
         {rows[0], rows[1], rows[2], far},
         refusing,
         utmRows,
         3,
         false,
         false},
    };
    const fs::path file =
        fs::temp_directory_path() / ("orb_ref_site_" + std::to_string(::getpid()) + ".txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Site site = siteIn(c.chunkCrs, c.before);
        // Copies taken before the import; all later checks measure against them.
        std::vector<CameraReference> cameraBefore;
        for (const auto& camera : site.cameras) {
            cameraBefore.push_back(camera->reference());
        }
        const MarkerReference markerBefore = site.marker->reference();
        {
            // The stream lives in its own block so that it is closed and the file complete before
            // the import reads it. Opening it again for the next case empties the file first.
            std::ofstream out(file);
            // Seventeen significant digits bring a double back from text unchanged, which lets the
            // located cameras be compared exactly further down.
            out.precision(17);
            for (int i = 0; i < 3; ++i) {
                // With `located` at 1 the rows are P1.JPG, OTHER2.JPG and OTHER3.JPG. The sum `i +
                // 1` is worked out before the stream operators apply.
                out << (i < c.located ? "P" : "OTHER") << i + 1 << ".JPG\t" << c.rows[i].x << "\t"
                    << c.rows[i].y << "\t" << c.rows[i].z << "\n";
            }
        }
        ReferenceImportOptions options;
        // The rows have a name and three coordinates, so there are no rotation columns to read.
        options.hasRotation = false;
        options.applyToMarkers = false;  // rows of no camera would make markers otherwise
        std::string error;
        EXPECT_EQ(importReferenceFile(site.chunk, file.string(), c.fileCrs, options, &error), c.ok)
            << error;
        EXPECT_EQ(error.empty(), c.ok) << error;
        // This covers both a refused import and one that succeeded but located nothing; in either
        // the system and the whole of each reference must be as before.
        if (!c.changes) {
            EXPECT_TRUE(site.chunk->frameBase()->crs() == c.chunkCrs);
            for (std::size_t i = 0; i < site.cameras.size(); ++i) {
                // The whole reference is compared, with its rotation, accuracy and flags, not just
                // the place.
                EXPECT_EQ(site.cameras[i]->reference(), cameraBefore[i]) << i;
            }
            EXPECT_EQ(site.marker->reference(), markerBefore);
            continue;
        }
        EXPECT_TRUE(site.chunk->frameBase()->crs() == c.fileCrs);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("P" + std::to_string(i + 1));
            const CameraReference now = site.cameras[i]->reference();
            if (i < c.located) {
                // These numbers come straight from the file, already in its system, so no
                // tolerance is needed.
                EXPECT_EQ(now.location, c.rows[i]);
                continue;
            }
            // A camera that had no place must not gain one from the conversion. This is the case
            // of P3 in the local chunk without references.
            ASSERT_EQ(now.hasLocation, cameraBefore[i].hasLocation);
            if (!now.hasLocation) {
                continue;
            }
            // The expected place is worked out from the copy with the program's own transform, so
            // the test checks that the conversion is applied once and in the right direction, not
            // the geodesy itself.
            const vector3<double> expected =
                CoordinateSystem::transform(cameraBefore[i].location, c.chunkCrs, c.fileCrs);
            // The tolerance suits both kinds of system because the same transform is expected to
            // give nearly the same number.
            EXPECT_NEAR(now.location.x, expected.x, 1e-9);
            EXPECT_NEAR(now.location.y, expected.y, 1e-9);
            EXPECT_NEAR(now.location.z, expected.z, 1e-6);
            // Only places depend on the coordinate system here; angles and accuracies must come
            // through unchanged.
            EXPECT_EQ(now.rotation, cameraBefore[i].rotation);
            EXPECT_EQ(now.accuracy, cameraBefore[i].accuracy);
        }
        const MarkerReference marker = site.marker->reference();
        // No row names the marker, so it is always among the converted references, or stays
        // without a place if it had none.
        ASSERT_EQ(marker.hasLocation, markerBefore.hasLocation);
        if (!marker.hasLocation) {
            continue;
        }
        const vector3<double> expected =
            CoordinateSystem::transform(markerBefore.location, c.chunkCrs, c.fileCrs);
        EXPECT_NEAR(marker.location.x, expected.x, 1e-9);
        EXPECT_NEAR(marker.location.y, expected.y, 1e-9);
        EXPECT_NEAR(marker.location.z, expected.z, 1e-6);
    }
    fs::remove(file);
}

// Rows that located nothing but become markers bring the file's system with them: the chunk's
// cameras are converted into it; declined, nothing changes. The questions come in label order.
TEST(ReferenceImport, MarkersMadeOfUnmatchedRowsBringTheFilesSystem) {
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem wgs84("EPSG::4326");
    const vector3<double> p1{512345.6, 5123456.7, 300};
    const fs::path file =
        fs::temp_directory_path() / ("orb_ref_new_" + std::to_string(::getpid()) + ".txt");
    // Stake 2 is written first, so the order of the questions can be told from the order of the
    // rows.
    std::ofstream(file) << "stake 2\t15.5\t46.75\t410\nstake 1\t15.25\t46.5\t400\n";
    // The same file and the same chunk contents run twice, and only the answer to the questions
    // differs.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "declined");
        // Only P1 gets a place; the marker GCP exists without a reference. P1 is thus the one
        // thing that has to be converted.
        Site site = siteIn(utm, {p1});
        std::vector<std::string> asked;
        // New options in each round, so unmatched rows of the first import are not carried into
        // the second.
        ReferenceImportOptions options;
        options.hasRotation = false;
        std::string error;
        ASSERT_TRUE(importReferenceFile(site.chunk, file.string(), wgs84, options, &error,
                                        [&](const std::string& label) {
                                            asked.push_back(label);
                                            return accept;
                                        }))
            << error;
        // Declining the first row does not end the questions: both are asked in either round.
        EXPECT_EQ(asked, (std::vector<std::string>{"stake 1", "stake 2"}));
        if (!accept) {
            EXPECT_TRUE(site.chunk->frameBase()->crs() == utm);
            EXPECT_EQ(site.cameras[0]->reference().location, p1);
            // The one marker is GCP, so the declined rows left none behind.
            EXPECT_EQ(site.chunk->markers().size(), 1u);
            continue;
        }
        EXPECT_TRUE(site.chunk->frameBase()->crs() == wgs84);
        // P1 was not in the file, so once a marker is accepted it must move from UTM metres to
        // longitude and latitude.
        const vector3<double> expected = CoordinateSystem::transform(p1, utm, wgs84);
        EXPECT_NEAR(site.cameras[0]->reference().location.x, expected.x, 1e-9);
        EXPECT_NEAR(site.cameras[0]->reference().location.y, expected.y, 1e-9);
        const auto markers = site.chunk->markers();
        // GCP and the two stakes.
        ASSERT_EQ(markers.size(), 3u);
        // New markers follow the existing one in label order, so stake 1 is at index 1 although
        // its row came second.
        EXPECT_EQ(markers[1]->label(), "stake 1");
        // The row was already in the file's system and is taken over as written.
        EXPECT_EQ(markers[1]->reference().location, (vector3<double>{15.25, 46.5, 400}));
        EXPECT_EQ(markers[2]->label(), "stake 2");
    }
    fs::remove(file);
}

// The same chunk is converted twice: first into a system that refuses one location, then, with
// that location gone, into UTM.
TEST(ReferenceImport, ConvertCommitsOnlyWhenEveryLocationConverts) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    vector3<double> bad;
    CoordinateSystem refusing;
    // Which places are refused depends on the installed projection data, so the test is skipped
    // when no refusal can be provoked.
    if (!refusedCase(wgs84, bad, refusing)) {
        GTEST_SKIP() << "no location found that the conversion refuses";
    }
    auto chunk = Chunk::create();
    chunk->setCrs(wgs84);
    auto camera = chunk->addCamera();
    CameraReference cr;
    cr.location = {15, 50, 100};
    cr.hasLocation = true;
    camera->setReference(cr);
    auto good = chunk->addMarker();
    MarkerReference mr;
    mr.location = {15.1, 50.1, 200};
    mr.hasLocation = true;
    good->setReference(mr);
    // This marker holds the refused place, and one such entity is enough to stop the whole
    // conversion.
    auto far = chunk->addMarker();
    MarkerReference fr;
    fr.location = bad;
    fr.hasLocation = true;
    far->setReference(fr);

    std::string error;
    // The target is the system found together with `bad`, since another one might accept that
    // place.
    EXPECT_FALSE(convertReferences(chunk, refusing, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(camera->reference(), cr);  // the first one converted is not kept
    EXPECT_EQ(good->reference(), mr);
    // The system must stay as well: old numbers under a new system would mean other places.
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);

    // A default reference has no location, so the marker stays in the chunk but no longer blocks
    // the conversion.
    far->setReference(MarkerReference());  // no location: nothing to convert
    ASSERT_TRUE(convertReferences(chunk, utm, &error)) << error;
    EXPECT_TRUE(chunk->frameBase()->crs() == utm);
    const vector3<double> expected = CoordinateSystem::transform(cr.location, wgs84, utm);
    // Exact equality is fair here because the same transform runs on the same input.
    EXPECT_EQ(camera->reference().location.x, expected.x);
    // At latitude 50 the northing is about 5.5 million metres, while the easting at longitude 15,
    // the middle of zone 33, is 500000. Swapped axes or a value left in degrees would both fall
    // below the limit.
    EXPECT_GT(camera->reference().location.y, 5e6);  // northing in metres
}

// One camera gets its place from the photo, and a marker that the photos know nothing about must
// follow it from UTM into longitude and latitude.
TEST(ReferenceImport, ExifImportConvertsWhatTheChunkHeldInItsOldSystem) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    auto chunk = Chunk::create();
    chunk->setCrs(utm);
    std::shared_ptr<Frame> frame = chunk->addFrame();
    // This is the camera of the frame, which holds the photo; the imported reference is read from
    // its base below.
    auto withGps = frame->addCamera();
    auto photo = std::make_shared<Photo>();
    auto meta = std::make_shared<MetaData>();
    // Metadata values are text, and these three are all the import is given for the camera.
    meta->setValue("Exif/GPSLatitude", "50");
    meta->setValue("Exif/GPSLongitude", "15");
    meta->setValue("Exif/GPSAltitude", "100");
    photo->setMeta(meta);
    withGps->setPhoto(photo, 0);
    // A marker measured in the projected system.
    const vector3<double> lonLat{15.1, 50.1, 200};
    auto marker = chunk->addMarker();
    MarkerReference mr;
    // The marker starts as UTM metres computed from a known longitude and latitude, so the import
    // has to bring it back to `lonLat`.
    mr.location = CoordinateSystem::transform(lonLat, wgs84, utm);
    mr.hasLocation = true;
    marker->setReference(mr);

    std::string error;
    // Both flags are off, so only the location is asked for.
    ASSERT_TRUE(importExifReference(chunk, false, false, &error)) << error;
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
    const CameraReference cr = withGps->base()->reference();
    ASSERT_TRUE(cr.hasLocation);
    // Longitude is x and latitude y, the reverse of the order in which the tags were set above.
    EXPECT_NEAR(cr.location.x, 15, 1e-9);
    EXPECT_NEAR(cr.location.y, 50, 1e-9);
    const MarkerReference now = marker->reference();
    // The marker went through two transforms, hence a wider tolerance than for the camera; 1e-7
    // degrees is about a centimetre on the ground. Coordinates merely relabelled would still be in
    // the hundreds of thousands.
    EXPECT_NEAR(now.location.x, lonLat.x, 1e-7);
    EXPECT_NEAR(now.location.y, lonLat.y, 1e-7);
    EXPECT_NEAR(now.location.z, lonLat.z, 1e-3);
}

}  // namespace reference_import_test
}  // namespace orb
