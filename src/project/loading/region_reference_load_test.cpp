// The zipped project loader on two values that are easy to get subtly wrong: the region rotation
// of older chunks, which those files stored with the wrong handedness, and the camera and antenna
// rotation accuracies given per axis ("syaw", "spr", ...).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "project/archive/testing/rotation_accuracy_cases.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace region_reference_load_test {

using orz_test::loadOrz;
using Rows = std::array<std::array<double, 3>, 3>;

// The "R" text of a region whose rotation has these rows: the file holds the transpose, so the
// text lists the rotation's columns.
std::string regionText(const Rows& rot) {
    std::string text;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", rot[r][c]);
            text += (text.empty() ? "" : " ") + std::string(number);
        }
    }
    return "<region><center>1 2 3</center><size>4 5 6</size><R>" + text + "</R></region>";
}

// Loads a chunk holding only the region, in the older form (directly under the root) or the
// current one (inside "chunks"), and gives the region rotation as read.
Rows loadedRotation(const Rows& stored, bool olderForm) {
    const std::string region = regionText(stored);
    const std::string xml =
        olderForm ? "<document version=\"1.0.0\"><chunk>" + region + "</chunk></document>"
                  : "<document version=\"1.2.0\"><chunks><chunk id=\"0\">" + region +
                        "</chunk></chunks></document>";
    OrzTestDocument doc;
    EXPECT_EQ(loadOrz(xml.c_str(), doc), "");
    Rows rows{};
    if (doc.chunks.size() != 1) {
        ADD_FAILURE() << "expected one chunk, got " << doc.chunks.size();
        return rows;
    }
    const Region read = doc.chunks[0]->frameBase()->region();
    EXPECT_EQ(read.center, vector3<double>(1, 2, 3));
    EXPECT_EQ(read.size, vector3<double>(4, 5, 6));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rows[r][c] = read.rot(r, c);
        }
    }
    return rows;
}

Rows negatedRow(Rows rows, int r) {
    for (double& v : rows[r]) {
        v = -v;
    }
    return rows;
}

// Older files wrote some region rotations as reflections (determinant below 0); the loader turns
// them back into rotations by negating the second row, and only then. The rotation below is
// Rz(a) Rx(a) with cos a = 0.6, sin a = 0.8, which is not symmetric: negating its second column,
// or another row, gives other numbers.
TEST(OlderChunkRegion, AReflectionLoadsWithItsSecondRowNegated) {
    const Rows rotation = {{{0.6, -0.48, 0.64}, {0.8, 0.36, -0.48}, {0, 0.8, 0.6}}};
    const Rows reflection = negatedRow(rotation, 1);  // determinant -1
    // Determinants just either side of 0, and 0 itself (the second row twice the first, so
    // negating it would show).
    const Rows slightlyBelow = {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1e-300}}};
    const Rows singular = {{{1, 2, 3}, {2, 4, 6}, {0, 1, 5}}};
    const Rows slightlyAbove = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-300}}};
    struct Case {
        const char* name;
        Rows stored;
        bool olderForm;
        Rows expected;
    };
    const Case kCases[] = {
        {"reflection, older form", reflection, true, rotation},
        {"rotation, older form", rotation, true, rotation},
        {"determinant just below 0", slightlyBelow, true, negatedRow(slightlyBelow, 1)},
        {"determinant exactly 0", singular, true, singular},
        {"determinant just above 0", slightlyAbove, true, slightlyAbove},
        // Current files store what they mean: nothing is flipped.
        {"reflection, current form", reflection, false, reflection},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadedRotation(c.stored, c.olderForm), c.expected);
    }
}

TEST(ReferenceLoad, CameraAndAntennaRotationAccuraciesLandOnTheirOwnAxes) {
    for (const testing::RotationAccuracyCase& c : testing::kRotationAccuracyCases) {
        SCOPED_TRACE(c.attributes);
        const std::string reference = std::string("<reference yaw=\"1\" ") + c.attributes + "/>";
        const std::string xml =
            "<document version=\"1.2.0\"><chunks><chunk id=\"0\">"
            "<sensors><sensor id=\"0\" label=\"s\"><antenna>" +
            reference +
            "</antenna></sensor></sensors>"
            "<cameras><camera id=\"0\" sensor_id=\"0\" label=\"c\">" +
            reference + "</camera></cameras></chunk></chunks></document>";
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(xml.c_str(), doc), "");
        ASSERT_EQ(doc.chunks.size(), 1u);
        const auto chunk = doc.chunks[0];
        ASSERT_TRUE(chunk->cameraByKey(0));
        const CameraReference r = chunk->cameraByKey(0)->reference();
        EXPECT_TRUE(r.hasAccuracyYpr);
        EXPECT_EQ(r.accuracy_ypr, c.camera);
        EXPECT_FALSE(r.hasAccuracy);
        ASSERT_EQ(chunk->sensorCount(), 1u);
        EXPECT_EQ(chunk->sensorAt(0)->antenna().rotation_acc, c.antenna);
    }
}

// The chunk-wide camera angle accuracy: "_pr" sets pitch and roll, "_yaw" the yaw alone.
TEST(ReferenceLoad, ChunkCameraAngleAccuraciesLandOnTheirOwnAxes) {
    struct Case {
        const char* properties;
        vector3<double> expected;
    };
    const Case kCases[] = {
        {R"(<property name="accuracy_cameras_yaw" value="10"/>
            <property name="accuracy_cameras_pr" value="3"/>)",
         {10, 3, 3}},
        {R"(<property name="accuracy_cameras_pr" value="3"/>
            <property name="accuracy_cameras_ypr" value="7"/>)",
         {7, 3, 3}},
        {R"(<property name="accuracy_cameras_roll" value="4"/>
            <property name="accuracy_cameras_pr" value="3"/>)",
         {2, 3, 4}},  // the yaw keeps the default 2 of a new chunk
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.properties);
        const std::string xml =
            std::string("<document version=\"1.2.0\"><chunks><chunk id=\"0\"><settings>") +
            c.properties + "</settings></chunk></chunks></document>";
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(xml.c_str(), doc), "");
        ASSERT_EQ(doc.chunks.size(), 1u);
        EXPECT_EQ(doc.chunks[0]->frameBase()->accuracies().camerasYpr, c.expected);
    }
}

}  // namespace region_reference_load_test

}  // namespace orb
