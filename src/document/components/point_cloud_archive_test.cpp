/*
 * Checks how a tie point cloud is written to a zip archive and read back, using both the cloud's
 * own reader and outside tools such as unzip, zipinfo and numpy. Most tests write the small cloud
 * from sample(), bind a new PointCloud to the path and call load(), which reads the description,
 * doc.xml. Tracks, points and projections stay in the archive until an accessor asks for them, so
 * many checks look at a handle before and after that first use. Other tests build archives by hand
 * to cover odd descriptions, damaged members and failed writes. Each test works in its own scratch
 * directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "document/components/point_cloud.h"
#include "document/components/testing/point_cloud_test_support.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace point_cloud_archive_test {

using namespace point_cloud_test;
using point_cloud_test::writeRawArchive;
namespace fs = std::filesystem;

// A plain ProgressCallback, passed wherever a test does not look at progress.
const ProgressCallback kSilent;

// Six tracks but three points, so the two counts cannot be mistaken for each other. The point of
// track 1 has flags 0 and is not valid; the point of track 2 has flags 3, so it carries a bit
// besides the valid one. Camera 12 is set before camera 3 to show that the archive order does not
// follow the order of the calls. Only camera 3 gets a projection size.
std::shared_ptr<PointCloud> sample() {
    auto c = std::make_shared<PointCloud>();
    c->setTracks(tracks(6));
    c->setPoints(points({{1, 2, 3, 1, 1, 0}, {4, 5, 6, 1, 0, 1}, {7, 8, 9, 1, 3, 2}}));
    c->setProjections(12, projections({0, 2, 5}), 0);
    c->setProjections(3, projections({1, 2}, 1.5f), 0);
    c->meta()->setValue("match/duration", "1.5");
    return c;
}

// unzip -t of the archive; skips the test without unzip.
void expectIntact(const std::string& archive) {
    std::string out;
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(run("unzip -t '" + archive + "' 2>&1", out)) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

// The entry names in archive order, with their method (zipinfo).
std::string zipListing(const std::string& archive) {
    std::string out;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. The
    // awk filter keeps the lines whose permissions start with a dash, which drops the header and
    // the totals; field 9 is the name and field 6 the method.
    EXPECT_TRUE(
        run("zipinfo '" + archive + "' 2>&1 | awk 'NF>=9 && $1 ~ /^-/ {print $9, $6}'", out))
        << out;
    return out;
}

std::string docXml(const std::string& archive) {
    std::string out;
    // The -p option prints just the entry's bytes. Error output is not merged here, as it would
    // mix with the XML.
    EXPECT_TRUE(run("unzip -p '" + archive + "' doc.xml", out));
    return out;
}

TEST(PointCloudArchive, WritesStoredMembersAndADescriptionThatUnzipAccepts) {
    if (!haveTool("unzip") || !haveTool("zipinfo")) {
        GTEST_SKIP() << "unzip and zipinfo are not installed (Debian: unzip)";
    }
    ScratchDirectory dir;
    auto c = sample();
    // The folder point_cloud does not exist yet, so the write has to create it.
    const std::string path = dir / "point_cloud/point_cloud.zip";
    ASSERT_TRUE(c->writeArchive(path, kSilent));
    expectIntact(path);
    // The order is tracks, points, projections by ascending camera key, then the description.
    // "stor" means the members are not compressed.
    EXPECT_EQ(zipListing(path),
              "tracks.ply stor\npoints.ply stor\np3.ply stor\np12.ply stor\ndoc.xml stor\n");
    const std::string doc = docXml(path);
    EXPECT_NE(doc.find("<point_cloud version=\"1.2.0\">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<tracks path=\"tracks.ply\" count=\"6\"/>"), std::string::npos) << doc;
    // Every point counts in the description, only the two valid ones are in the member.
    EXPECT_NE(doc.find("<points path=\"points.ply\" count=\"3\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<projections camera_id=\"3\" path=\"p3.ply\" count=\"2\"/>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<property name=\"match/duration\" value=\"1.5\"/>"), std::string::npos);
    // With plane 0 alone in use, the description leaves the plane out.
    EXPECT_EQ(doc.find("plane="), std::string::npos);
    // A successful write binds the cloud to the new path and clears its modified state.
    EXPECT_EQ(c->path(), path);
    EXPECT_FALSE(c->isModified());

    // A plane other than 0 names every member with its plane.
    c->setProjections(3, projections({4}), 1);
    const std::string second = dir / "second.zip";
    ASSERT_TRUE(c->writeArchive(second, kSilent));
    expectIntact(second);
    // Camera 12 has plane 0 only, yet its member becomes p12-0.ply: one set on another plane
    // changes the naming for the whole archive.
    EXPECT_EQ(zipListing(second),
              "tracks.ply stor\npoints.ply stor\np3-0.ply stor\np3-1.ply stor\n"
              "p12-0.ply stor\ndoc.xml stor\n");
    const std::string doc2 = docXml(second);
    EXPECT_NE(doc2.find("camera_id=\"3\" plane=\"1\" path=\"p3-1.ply\" count=\"1\""),
              std::string::npos)
        << doc2;
    EXPECT_NE(doc2.find("camera_id=\"12\" plane=\"0\""), std::string::npos);
}

// Reads the members with code that shares nothing with the PLY writer, so a mistake made alike in
// the project's writer and reader would still show.
TEST(PointCloudArchive, MembersInTheArchiveAreReadByZipfileAndNumpy) {
    const std::string python = numpyPython();
    if (python.empty()) {
        GTEST_SKIP() << "python3 with numpy is not installed (Debian: python3-numpy)";
    }
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    const std::string script = dir.write("read.py", kNumpyPlyScript);
    struct Case {
        const char* entry;
        const char* expected;
    };
    // The expected text is the property names, the record count and then one line per record. The
    // points lack track 1, which is not valid. p3.ply has a size column because its sizes are 1.5,
    // while p12.ply, without sizes, has none. Track 5 has the color 5 10 15.
    const Case cases[] = {
        {"points.ply", "x y z id\n2\n1.0 2.0 3.0 0\n7.0 8.0 9.0 2\n"},
        {"p3.ply", "x y size id\n2\n1.5 1.25 1.5 1\n2.5 2.25 1.5 2\n"},
        {"p12.ply", "x y id\n3\n0.5 0.25 0\n2.5 2.25 2\n5.5 5.25 5\n"},
        {"tracks.ply", "red green blue\n6\n0 0 0\n1 2 3\n2 4 6\n3 6 9\n4 8 12\n5 10 15\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(run(python + " " + script + " " + path + " " + c.entry, out)) << out;
        EXPECT_EQ(out, c.expected) << c.entry;
    }
}

TEST(PointCloudArchive, RoundTripLoadsHoldersOnDemand) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));

    auto c = std::make_shared<PointCloud>(path);
    ASSERT_TRUE(c->load(kSilent));
    EXPECT_TRUE(c->isLoaded());
    EXPECT_FALSE(c->isModified());
    EXPECT_EQ(c->meta()->value("match/duration"), "1.5");
    // load() has read the description but no member, so the counts below must come from what
    // doc.xml declares.
    EXPECT_FALSE(c->tracksHandle()->loaded);
    EXPECT_EQ(c->trackCount(), 6u);                    // from the description
    EXPECT_EQ(c->pointsHandle()->elementCount(), 3u);  // every point, before loading
    // Three projections in camera 12 and two in camera 3, over six tracks.
    EXPECT_DOUBLE_EQ(c->meanTrackLength(), 5.0 / 6.0);
    EXPECT_EQ(c->projectionKeys(), (PointCloud::ProjectionKeys{{3, 0}, {12, 0}}));
    EXPECT_GT(c->dataSize(), 0u);
    // Nothing differs from the archive yet, so no data counts as modified.
    EXPECT_EQ(c->modifiedDataSize(), 0u);

    auto t = c->tracks();
    EXPECT_TRUE(c->tracksHandle()->loaded);
    EXPECT_EQ(t->elements[5].color[2], 15);
    auto p = c->points();
    EXPECT_EQ(ids(*p), (std::vector<std::uint32_t>{0, 2}));  // the valid ones
    // The sample gave this point flags 3; the archive brings back the valid bit alone.
    EXPECT_EQ(p->elements[1].flags, PointCloud::Point::kValid);
    EXPECT_EQ(p->elements[1].coord[2], 9.0f);

    // Projections from an archive are read into a new holder on every call.
    auto a = c->projections(3, 0);
    auto b = c->projections(3, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(ids(*a), ids(*b));
    EXPECT_EQ(a->elements[1].size, 1.5f);
    // The two reads above left the installed holder unloaded. Passing true as the third argument
    // loads that holder and returns it instead of a new one.
    EXPECT_FALSE(c->projectionsHandle(3, 0)->loaded);
    auto kept = c->projections(3, 0, true);
    EXPECT_EQ(kept, c->projectionsHandle(3, 0));
    EXPECT_TRUE(kept->loaded);
    // A camera without projections gives null, not an empty holder.
    EXPECT_EQ(c->projections(99, 0), nullptr);
}

// Members of many read blocks (and a last, partial one) come back from the archive record for
// record: tracks, the valid points (one with w other than 1, so every record carries w), and
// projections with and without sizes.
TEST(PointCloudArchive, LargeMembersReadBackRecordForRecord) {
    ScratchDirectory dir;
    const std::string path = dir / "large.zip";
    const std::size_t n = 100003;
    // A fixed seed gives the same data on every run, so a failure can be repeated.
    std::uint32_t state = 99;
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The callers shift the result
    // right or use its full width, since the low bits of such a generator repeat after short
    // periods.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    auto cloud = std::make_shared<PointCloud>();
    auto t = std::make_shared<PointCloud::Tracks>();
    auto p = std::make_shared<PointCloud::Points>();
    t->elements.resize(n);
    p->elements.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::uint8_t& c : t->elements[i].color) {
            c = static_cast<std::uint8_t>(next() >> 24);
        }
        PointCloud::Point& q = p->elements[i];
        for (int c = 0; c < 3; ++c) {
            // Going through a signed integer gives coordinates of both signs, up to about 214748
            // in size.
            q.coord[c] = static_cast<float>(static_cast<std::int32_t>(next())) * 1e-4f;
        }
        q.coord[3] = i == 7 ? 0.0f : 1.0f;
        q.flags = PointCloud::Point::kValid;
        q.track_id = static_cast<std::uint32_t>(i);
    }
    cloud->setTracks(t);
    cloud->setPoints(p);
    std::vector<std::shared_ptr<PointCloud::Projections>> planes;
    for (int camera = 0; camera < 2; ++camera) {
        auto j = std::make_shared<PointCloud::Projections>();
        // Camera 0 starts at 0 with step 1 and sees every track; camera 1 starts at 1 with step 2
        // and sees the odd ones, 50001 of them. Ids therefore ascend in both sets.
        for (std::size_t i = static_cast<std::size_t>(camera); i < n; i += 1 + camera) {
            PointCloud::Projection q;
            q.coord[0] = static_cast<float>(next() >> 12) * 0.25f;
            q.coord[1] = static_cast<float>(next() >> 12) * 0.5f;
            // Camera 1 gets sizes from 0 to 15 and camera 0 only zeros, so one member needs the
            // size column and the other does not.
            q.size = camera == 1 ? static_cast<float>(next() >> 28) : 0.0f;
            q.track_id = static_cast<std::uint32_t>(i);
            j->elements.push_back(q);
        }
        cloud->setProjections(static_cast<EntityKey>(camera), j, 0);
        planes.push_back(j);
    }
    ASSERT_TRUE(cloud->writeArchive(path, kSilent));

    auto back = std::make_shared<PointCloud>(path);
    ASSERT_TRUE(back->load(kSilent));
    // Compares bytes, so floats must return bit for bit with no tolerance. The sizes are compared
    // first, which keeps memcmp within both buffers.
    const auto sameBytes = [](const auto& got, const auto& want) {
        using T = typename std::decay_t<decltype(want)>::value_type;
        return got.size() == want.size() &&
               std::memcmp(got.data(), want.data(), want.size() * sizeof(T)) == 0;
    };
    EXPECT_TRUE(sameBytes(back->tracks()->elements, t->elements));
    EXPECT_TRUE(sameBytes(back->points()->elements, p->elements));
    for (int camera = 0; camera < 2; ++camera) {
        auto j = back->projections(static_cast<EntityKey>(camera), 0);
        ASSERT_NE(j, nullptr);
        EXPECT_TRUE(sameBytes(j->elements, planes[static_cast<std::size_t>(camera)]->elements))
            << "camera " << camera;
    }
}

TEST(PointCloudArchive, WritingCleanCloudToItsOwnPathTouchesNothing) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    const std::string bytes = slurp(path);
    auto c = std::make_shared<PointCloud>(path);
    ASSERT_TRUE(c->load(kSilent));
    (void)c->tracks();  // loaded, not modified
    fs::remove(path);   // a write would have to recreate it
    ASSERT_TRUE(c->writeArchive(path, kSilent));
    EXPECT_FALSE(fs::exists(path));
    // The scratch directory must be empty, which also rules out a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
    // Puts the archive back, since the points and projections are still unread and the next write
    // needs them. The stream is a temporary, so the file is flushed and closed at the end of this
    // statement.
    std::ofstream(path, std::ios::binary) << bytes;

    // Another path always writes; afterwards unloaded holders read from the new archive.
    const std::string moved = dir / "moved/pc.zip";
    ASSERT_TRUE(c->writeArchive(moved, kSilent));
    EXPECT_EQ(c->path(), moved);
    // With the first archive gone, the reads below can succeed only from the new one.
    fs::remove(path);
    EXPECT_FALSE(c->projectionsHandle(12, 0)->loaded);
    EXPECT_EQ(ids(*c->projections(12, 0)), (std::vector<std::uint32_t>{0, 2, 5}));
    EXPECT_EQ(ids(*c->points()), (std::vector<std::uint32_t>{0, 2}));
}

// Unlike writeArchive(), saving leaves the source unbound and modified; the returned copy is the
// one tied to the file. The entry sizes show that the two do not share holders: the copy's tracks
// have one, the source's remain at 0.
TEST(PointCloudArchive, SaveReturnsABoundCopyAndLeavesTheCloud) {
    ScratchDirectory dir;
    auto c = sample();
    auto saved = c->saveCloud(dir / "copy/pc.zip");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path(), dir / "copy/pc.zip");
    EXPECT_FALSE(saved->isModified());
    EXPECT_TRUE(saved->tracksHandle()->loaded);
    EXPECT_GT(saved->tracksHandle()->entrySize, 0u);
    EXPECT_TRUE(c->path().empty());
    EXPECT_TRUE(c->isModified());
    EXPECT_EQ(c->tracksHandle()->entrySize, 0u);
    EXPECT_EQ(c->save(dir / "missing/deeper/pc.zip", kSilent), nullptr);  // one level only
}

TEST(PointCloudArchive, ReaderSkipsWhatItCannotUse) {
    ScratchDirectory dir;
    // The members are made with the cloud's own writers, so they are well formed and only the
    // description below is unusual.
    std::ostringstream t3, t5, pts, prj;
    ASSERT_TRUE(PointCloud::Tracks::writePly(tracks(3).get(), kSilent, t3));
    ASSERT_TRUE(PointCloud::Tracks::writePly(tracks(5).get(), kSilent, t5));
    ASSERT_TRUE(PointCloud::Points::writePly(validPoints({0, 1}).get(), kSilent, pts));
    ASSERT_TRUE(PointCloud::Projections::writePly(projections({1}).get(), prj));
    // The version 9 must not stop the load. Of the two tracks elements the later one wins. The
    // projections elements fail in turn by a negative camera id, no camera id, a member that is
    // not there and an empty path; only the one for camera 5, plane 2 can be used.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<point_cloud version=\"9\">"
        "<tracks path=\"tracks.ply\" count=\"3\"/><tracks path=\"Tracks5.PLY\" count=\"5\"/>"
        "<points path=\"points.ply\" count=\"2\" group_id=\"0\"/>"
        "<projections camera_id=\"-1\" path=\"p.ply\" count=\"1\"/>"
        "<projections path=\"p.ply\" count=\"1\"/>"
        "<projections camera_id=\"4\" path=\"missing.ply\" count=\"1\"/>"
        "<projections camera_id=\"5\" plane=\"2\" path=\"p.ply\" count=\"1\"/>"
        "<projections camera_id=\"6\" path=\"\" count=\"1\"/>"
        "<other/><meta><property name=\"\" value=\"x\"/><property name=\"k\"/></meta>"
        "</point_cloud>";
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(writeRawArchive(path, {{"tracks.ply", t3.str()},
                                       {"tracks5.ply", t5.str()},
                                       {"points.ply", pts.str()},
                                       {"p.ply", prj.str()},
                                       {"doc.xml", doc}}));
    PointCloud c(path);
    ASSERT_TRUE(c.load(kSilent));
    EXPECT_EQ(c.trackCount(), 5u);  // the second tracks element, name found without case
    EXPECT_EQ(c.tracks()->elements.size(), 5u);
    EXPECT_EQ(c.points(), nullptr);  // group_id
    EXPECT_EQ(c.projectionKeys(), (PointCloud::ProjectionKeys{{5, 2}}));
    // The property with an empty name is dropped, while the one without a value is kept.
    EXPECT_EQ(c.meta()->size(), 1u);
    EXPECT_TRUE(c.meta()->contains("k"));
    // Skipping parts of a description does not count as a change to the cloud.
    EXPECT_FALSE(c.isModified());
}

TEST(PointCloudArchive, LoadFailsWithoutChangeOnUnreadableArchives) {
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Case cases[] = {
        {"no doc.xml", {{"tracks.ply", "x"}}},
        {"empty doc.xml", {{"doc.xml", ""}}},
        {"not xml", {{"doc.xml", "<point_cloud"}}},
        {"other root", {{"doc.xml", "<masks version=\"1.2.0\"/>"}}},
    };
    for (const Case& c : cases) {
        // Each round overwrites the same file and uses a new cloud, so no state carries over
        // between cases.
        const std::string path = dir / "bad.zip";
        ASSERT_TRUE(writeRawArchive(path, c.entries));
        PointCloud cloud(path);
        EXPECT_FALSE(cloud.load(kSilent)) << c.what;
        EXPECT_FALSE(cloud.isLoaded()) << c.what;
        EXPECT_EQ(cloud.trackCount(), 0u);
    }
    // A failed load is not remembered: the same object succeeds once the file exists.
    PointCloud missing(dir / "absent.zip");
    EXPECT_FALSE(missing.load(kSilent));
    ASSERT_TRUE(sample()->writeArchive(dir / "absent.zip", kSilent));
    EXPECT_TRUE(missing.load(kSilent));  // tries again
}

TEST(PointCloudArchive, DamagedMemberThrowsCantReadProject) {
    ScratchDirectory dir;
    std::ostringstream pts;
    ASSERT_TRUE(PointCloud::Points::writePly(validPoints({0, 1, 2}).get(), kSilent, pts));
    std::string cut = pts.str();
    // Three records of 16 bytes (x, y, z and id) make 48 bytes. Cutting 5 leaves 43, which hold
    // two whole records; the message below reports these numbers.
    cut.resize(cut.size() - 5);
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(writeRawArchive(
        path,
        {{"points.ply", cut},
         {"doc.xml", "<point_cloud><points path=\"points.ply\" count=\"3\"/></point_cloud>"}}));
    auto c = std::make_shared<PointCloud>(path);
    // The damage goes unnoticed here because load() does not open the points member; the first use
    // does.
    ASSERT_TRUE(c->load(kSilent));
    try {
        (void)c->points();
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't read project: " + path +
                      ": its tie points: the element \"vertex\" declares 3 items of at least 16 "
                      "bytes, more than the 43 bytes of data hold (2)");
    }
    EXPECT_FALSE(c->pointsHandle()->loaded);
    // The preload reports the same damage by returning false where the accessor throws.
    EXPECT_FALSE(c->preloadPoints(kSilent));
    EXPECT_TRUE(c->preloadTracks(kSilent));  // the constructor's empty tracks, in memory
}

TEST(PointCloudArchive, FailedWriteKeepsTheOldArchiveAndTheCloud) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    const std::string before = slurp(path);
    auto c = std::make_shared<PointCloud>(path);
    ASSERT_TRUE(c->load(kSilent));
    // Makes the cloud modified, so that the check after the failed write can tell whether that
    // state was kept.
    c->setPoints(validPoints({0}));
    // A folder where the archive should go cannot be replaced by a file.
    fs::create_directories(dir / "blocked.zip");
    EXPECT_FALSE(c->writeArchive(dir / "blocked.zip", kSilent));
    EXPECT_EQ(c->path(), path);
    EXPECT_TRUE(c->isModified());
    EXPECT_EQ(slurp(path), before);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.zip", "pc.zip"}));
}

}  // namespace point_cloud_archive_test

}  // namespace orb

namespace orb {
namespace point_cloud_archive_test {

// The cloud is bound to a path but load() was never called. Writing it elsewhere or copying it
// must first read the archive, or the result would come out empty.
TEST(PointCloudArchive, UnreadCloudIsReadBeforeItIsWrittenElsewhereOrCopied) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    auto unread = std::make_shared<PointCloud>(path);
    const std::string other = dir / "other.zip";
    ASSERT_TRUE(unread->writeArchive(other, kSilent));
    PointCloud back(other);
    ASSERT_TRUE(back.load(kSilent));
    EXPECT_EQ(back.trackCount(), 6u);
    EXPECT_EQ(back.projectionKeys().size(), 2u);

    // The source is a temporary that is gone after this statement, so the copy has to work without
    // it.
    auto copy = std::make_shared<PointCloud>(path)->copyCloud();
    EXPECT_EQ(copy->trackCount(), 6u);
    EXPECT_EQ(ids(*copy->points()), (std::vector<std::uint32_t>{0, 2}));

    auto missing = std::make_shared<PointCloud>(dir / "absent.zip");
    // For the same absent archive, copying throws while writing returns false and creates no file.
    EXPECT_THROW(missing->copyCloud(), disk_io_error);
    EXPECT_FALSE(missing->writeArchive(dir / "third.zip", kSilent));
    EXPECT_FALSE(fs::exists(dir / "third.zip"));
}

TEST(PointCloudArchive, AppendIntoACloudReadFromAnArchiveIsSaved) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    auto c = std::make_shared<PointCloud>(path);
    ASSERT_TRUE(c->load(kSilent));
    auto extra = std::make_shared<PointCloud>();
    // The added cloud numbers its single track 0. Behind the six existing tracks it becomes 6, so
    // its point and its projection must move from 0 to 6 as well.
    extra->setTracks(tracks(1));
    extra->setPoints(validPoints({0}));
    extra->setProjections(3, projections({0}), 0);
    c->append(extra, Matrix4x4::identity());
    ASSERT_TRUE(c->writeArchive(path, kSilent));  // own path: written because holders changed
    PointCloud back(path);
    ASSERT_TRUE(back.load(kSilent));
    EXPECT_EQ(back.trackCount(), 7u);
    // Camera 3 is in both clouds, so its sets are merged: 1 and 2 from the archive, 6 from the
    // addition.
    EXPECT_EQ(ids(*back.projections(3, 0)), (std::vector<std::uint32_t>{1, 2, 6}));
    EXPECT_EQ(ids(*back.points()), (std::vector<std::uint32_t>{0, 2, 6}));
}

// Eight threads race to load the description and then the points of one cloud.
TEST(PointCloudArchive, ConcurrentFirstUsesReadOnce) {
    ScratchDirectory dir;
    const std::string path = dir / "pc.zip";
    ASSERT_TRUE(sample()->writeArchive(path, kSilent));
    auto c = std::make_shared<PointCloud>(path);
    std::vector<std::thread> threads;
    // Sized up front with one slot per thread, so the threads write without a lock and the vector
    // never reallocates under them.
    std::vector<std::shared_ptr<PointCloud::Points>> seen(8);
    std::atomic<int> loads{0};
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go out of
        // scope.
        threads.emplace_back([&, i] {
            loads += c->load(kSilent) ? 1 : 0;
            seen[i] = c->points();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The load succeeds for all eight, including those that arrive after another thread has done
    // the work.
    EXPECT_EQ(loads, 8);
    for (const auto& p : seen) {
        EXPECT_EQ(p, seen[0]);  // the one installed holder, loaded once
    }
    EXPECT_EQ(ids(*seen[0]), (std::vector<std::uint32_t>{0, 2}));
}

}  // namespace point_cloud_archive_test

}  // namespace orb
