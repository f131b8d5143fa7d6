/*
 * Checks the PLY members of points, tracks and projections from both sides: what the writers
 * produce is read by numpy and by the readers, and hand-built members in other forms go to the
 * readers alone. Binary members are assembled with put after a text header, so a test can make the
 * declared count, the property types and the bytes present disagree. Where a failure is expected,
 * the holder is often filled beforehand to show that it is left as it was. The later tests compare
 * the binary read paths with ASCII parsing or with the source records byte for byte, for varying
 * claims about how many bytes are present.
 */
#include "document/components/point_cloud_ply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <type_traits>

#include "document/components/testing/point_cloud_test_support.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace point_cloud_ply_test {

using namespace point_cloud_test;

// The plain base callback, for calls whose progress a test does not look at; Recorder further down
// overrides setProgress where it does.
const ProgressCallback kSilent;

// Runs the numpy reader on a member written to a file; the lines it prints.
std::vector<std::string> numpyRead(const std::string& member, std::string& skipReason) {
    // Without numpy the result is empty and skipReason is set, so a caller has to test the reason
    // before it counts or indexes the lines.
    const std::string python = numpyPython();
    if (python.empty()) {
        skipReason = "python3 with numpy is not installed (Debian: python3-numpy)";
        return {};
    }
    ScratchDirectory dir;
    const std::string ply = dir.write("member.ply", member);
    const std::string script = dir.write("read.py", kNumpyPlyScript);
    std::string out;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_TRUE(run(python + " " + script + " " + ply, out)) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    // getline gives no extra entry for the final newline, so a result has two lines, names and
    // count, plus one for each record.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The numbers of one printed record (Python's repr reads back exactly).
std::vector<double> numbers(const std::string& line) {
    std::vector<double> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        out.push_back(std::strtod(word.c_str(), nullptr));
    }
    return out;
}

TEST(PointCloudPly, PointsMemberIsReadByNumpyAsTheValidPoints) {
    auto h = points({{1.5f, -2.25f, 3.0f, 1, 1, 4},
                     {9, 9, 9, 1, 0, 5},  // invalid: not written
                     {0.1f, 1e-7f, -1e6f, 1, 3, 7},
                     {4, 5, 6, 1, 0, 8},  // invalid
                     {7, 8, 9, 1, 1, 11}});
    std::ostringstream out;
    ASSERT_TRUE(PointCloud::Points::writePly(h.get(), kSilent, out));
    std::string reason;
    const auto lines = numpyRead(out.str(), reason);
    // The skip has to come before the size check, as a missing numpy leaves lines empty and would
    // otherwise count as a failure.
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "x y z id");  // all w are 1: no w property
    EXPECT_EQ(lines[1], "3");
    // Indices into the source of the points whose flags hold the valid bit. Output record r stands
    // at lines[2 + r], so record 1 is compared with source point 2, not with the invalid point 1.
    const int valid[] = {0, 2, 4};
    for (int r = 0; r < 3; ++r) {
        const auto& p = h->elements[valid[r]];
        EXPECT_EQ(numbers(lines[2 + r]),
                  (std::vector<double>{p.coord[0], p.coord[1], p.coord[2], double(p.track_id)}));
    }
}

TEST(PointCloudPly, OnePointWithWOtherThanOneMakesEveryRecordCarryW) {
    // Only the second point has a w of 0.5, yet the first record must show its 1.0 too, because a
    // PLY element has one property list for all its records. The third point is invalid, hence 4
    // lines: names, count and two records.
    auto h = points({{1, 2, 3, 1, 1, 0}, {4, 5, 6, 0.5f, 1, 1}, {7, 8, 9, 1, 0, 2}});
    std::ostringstream out;
    ASSERT_TRUE(PointCloud::Points::writePly(h.get(), kSilent, out));
    std::string reason;
    const auto lines = numpyRead(out.str(), reason);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "x y z w id");
    EXPECT_EQ(lines[2], "1.0 2.0 3.0 1.0 0");
    EXPECT_EQ(lines[3], "4.0 5.0 6.0 0.5 1");
}

TEST(PointCloudPly, TracksMemberIsReadByNumpyAsTheColours) {
    auto h = tracks(300);
    std::ostringstream out;
    ASSERT_TRUE(PointCloud::Tracks::writePly(h.get(), kSilent, out));
    std::string reason;
    const auto lines = numpyRead(out.str(), reason);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(lines.size(), 302u);
    EXPECT_EQ(lines[0], "red green blue");
    // Colours are compared as printed integers: to_string promotes each byte to int, so the text
    // holds a number and not a character.
    for (std::size_t i = 0; i < 300; ++i) {
        const auto& c = h->elements[i].color;
        EXPECT_EQ(lines[2 + i],
                  std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]));
    }
}

TEST(PointCloudPly, ProjectionsMemberCarriesSizeOnlyWhenOneIsNotZero) {
    struct Case {
        float size;
        const char* fields;
    };
    // NAN is here because it compares unequal to 0 and so has to bring in the size property, just
    // as 2.5 does.
    for (const Case& c :
         {Case{0.0f, "x y id"}, Case{2.5f, "x y size id"}, Case{NAN, "x y size id"}}) {
        auto h = projections({3, 0x80000000u, 1});
        // The size goes on the third record while the second is the one compared below. With a
        // size property present, that second record must therefore show its own 0.0.
        h->elements[2].size = c.size;
        std::ostringstream out;
        ASSERT_TRUE(PointCloud::Projections::writePly(h.get(), out));
        std::string reason;
        const auto lines = numpyRead(out.str(), reason);
        if (!reason.empty()) {
            // Skipping returns from the whole test, so the remaining sizes are not tried either.
            GTEST_SKIP() << reason;
        }
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], c.fields);
        // The id property is "int": the track id's bits, so 0x80000000 reads as negative.
        const bool sized = std::string(c.fields).find("size") != std::string::npos;
        // Record 1 has the id 0x80000000, or 2147483648, which is one more than a signed 32-bit
        // int can hold; the same bits read as int are -2147483648.
        const auto& p = h->elements[1];
        std::vector<double> expected{p.coord[0], p.coord[1]};
        if (sized) {
            expected.push_back(0.0);
        }
        expected.push_back(-2147483648.0);
        EXPECT_EQ(numbers(lines[3]), expected);
    }
}

TEST(PointCloudPly, WrittenMembersReadBackExactly) {
    // The first point has flags 3, valid and selected, the second a w of 0, which forces the w
    // property, and the third is invalid. Two records come back, and as the invalid one is last,
    // their indices still match those of the source.
    auto p = points({{1.5f, -2, 3, 1, 3, 4}, {4, 5, 6, 0, 1, 9}, {0, 0, 0, 1, 0, 2}});
    std::stringstream ps;
    ASSERT_TRUE(PointCloud::Points::writePly(p.get(), kSilent, ps));
    PointCloud::Points pin;
    ASSERT_TRUE(PointCloud::Points::readPly(&pin, kSilent, ps));
    ASSERT_EQ(pin.elements.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(pin.elements[i].coord[c], p->elements[i].coord[c]);
        }
        EXPECT_EQ(pin.elements[i].track_id, p->elements[i].track_id);
        EXPECT_EQ(pin.elements[i].flags, PointCloud::Point::kValid);  // the selection is not stored
    }

    auto t = tracks(1000);
    std::stringstream ts;
    ASSERT_TRUE(PointCloud::Tracks::writePly(t.get(), kSilent, ts));
    PointCloud::Tracks tin;
    ASSERT_TRUE(PointCloud::Tracks::readPly(&tin, kSilent, ts));
    ASSERT_EQ(tin.elements.size(), 1000u);
    // 3000 is 1000 tracks of three colour bytes each.
    EXPECT_EQ(std::memcmp(tin.elements.data(), t->elements.data(), 3000), 0);

    // 0xFFFFFFFE goes through the signed id property as -2 and must come back with the same bits.
    // The one size given here is stored with all three records.
    auto j = projections({0, 5, 0xFFFFFFFEu}, 1.25f);
    std::stringstream js;
    ASSERT_TRUE(PointCloud::Projections::writePly(j.get(), js));
    PointCloud::Projections jin;
    ASSERT_TRUE(PointCloud::Projections::readPly(&jin, js));
    EXPECT_EQ(ids(jin), ids(*j));
    EXPECT_EQ(jin.elements[1].coord[0], 5.5f);
    EXPECT_EQ(jin.elements[1].size, 1.25f);
}

TEST(PointCloudPly, WritersRefuseANullHolder) {
    std::ostringstream out;
    EXPECT_FALSE(PointCloud::Points::writePly(nullptr, kSilent, out));
    EXPECT_FALSE(PointCloud::Tracks::writePly(nullptr, kSilent, out));
    EXPECT_FALSE(PointCloud::Projections::writePly(nullptr, out));
    // A refused call must not leave even a header behind in the stream.
    EXPECT_TRUE(out.str().empty());
}

// Hand-made members in the forms other writers produce.
TEST(PointCloudPly, ReadsForeignMembers) {
    {
        // ASCII, an extra element before the vertices, an extra property, doubles and a list.
        std::istringstream in(
            "ply\r\nformat ascii 1.0\ncomment made by hand\nelement camera 2\n"
            "property float f\nproperty list uchar int idx\n"
            "element vertex 2\nproperty double x\nproperty float extra\nproperty double y\n"
            "property double z\nproperty list uchar float normals\nproperty int id\nend_header\n"
            "1.5 2 7 8\n-1 0 \n"
            "0.25 99 -3.5 1e2 3 1 2 3 17\n"
            "4 99 5 6 0 -1\n");
        // The camera records have to be stepped over by value, list counts included: "1.5 2 7 8"
        // is f = 1.5 and a list of two, "-1 0" a list of none. In the first vertex 0.25, -3.5 and
        // 1e2 are x, y and z, 99 is the extra property, "3 1 2 3" is the list and 17 the id. One
        // miscounted list would shift each value after it.
        PointCloud::Points p;
        ASSERT_TRUE(PointCloud::Points::readPly(&p, kSilent, in));
        ASSERT_EQ(p.elements.size(), 2u);
        EXPECT_EQ(p.elements[0].coord[0], 0.25f);
        EXPECT_EQ(p.elements[0].coord[1], -3.5f);
        EXPECT_EQ(p.elements[0].coord[2], 100.0f);
        EXPECT_EQ(p.elements[0].coord[3], 1.0f);
        EXPECT_EQ(p.elements[0].track_id, 17u);
        EXPECT_EQ(p.elements[1].track_id, 0xFFFFFFFFu);  // int -1 by value
        EXPECT_EQ(p.elements[1].flags, PointCloud::Point::kValid);
    }
    {
        // Binary colours as float and double: 300.7 keeps the low 8 bits of 300 (44); a later
        // property of the same name wins.
        std::string m =
            "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float red\n"
            "property double green\nproperty ushort blue\nproperty uchar blue\nend_header\n";
        put<float>(m, 300.7f);
        put<double>(m, -1.9);
        // The ushort blue takes up its 2 bytes in the record even though its value loses to the
        // uchar after it. A record is 4 + 8 + 2 + 1 = 15 bytes, and the second would be misread if
        // this property were left out of the stride.
        put<std::uint16_t>(m, 7);
        put<std::uint8_t>(m, 200);
        put<float>(m, 12.0f);
        put<double>(m, 255.0);
        put<std::uint16_t>(m, 9);
        put<std::uint8_t>(m, 1);
        std::istringstream in(m);
        PointCloud::Tracks t;
        ASSERT_TRUE(PointCloud::Tracks::readPly(&t, kSilent, in));
        ASSERT_EQ(t.elements.size(), 2u);
        EXPECT_EQ(t.elements[0].color[0], 44);
        EXPECT_EQ(t.elements[0].color[1], 255);  // -1 truncated, low 8 bits
        EXPECT_EQ(t.elements[0].color[2], 200);
        EXPECT_EQ(t.elements[1].color[0], 12);
        EXPECT_EQ(t.elements[1].color[1], 255);
        EXPECT_EQ(t.elements[1].color[2], 1);
    }
    {
        // Projections without size, id as uint16, an element after the vertices left unread.
        std::string m =
            "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
            "property float y\nproperty ushort id\nelement face 1000000000\n"
            "property list uchar int vertex_indices\nend_header\n";
        put<float>(m, 3);
        put<float>(m, 4);
        // 65535 has all 16 bits set, so widening it as a signed value would give 0xFFFFFFFF
        // instead of 65535. No face data follows, so the read can succeed only if it stops after
        // the vertices.
        put<std::uint16_t>(m, 65535);
        std::istringstream in(m);
        PointCloud::Projections j;
        ASSERT_TRUE(PointCloud::Projections::readPly(&j, in));
        ASSERT_EQ(j.elements.size(), 1u);
        EXPECT_EQ(j.elements[0].size, 0.0f);
        EXPECT_EQ(j.elements[0].track_id, 65535u);
    }
    {
        // No vertex element: no records.
        std::istringstream in(
            "ply\nformat ascii 1.0\nelement other 1\nproperty int a\nend_header\n5\n");
        PointCloud::Projections j;
        // Three old records show that a successful read replaces the content even when it has
        // nothing to put there, whereas a failed read keeps it.
        j.elements.resize(3);
        ASSERT_TRUE(PointCloud::Projections::readPly(&j, in));
        EXPECT_TRUE(j.elements.empty());
    }
}

// declared goes into the header, while records says how many 16-byte records really follow: x = i,
// y = z = 0, id = i. cutBytes then drops bytes from the end and must not exceed the member's size,
// as the subtraction is unsigned.
std::string binaryPointsMember(std::uint64_t declared, int records, int cutBytes = 0) {
    std::string m = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                    std::to_string(declared) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty uint id\n"
                    "end_header\n";
    for (int i = 0; i < records; ++i) {
        put<float>(m, float(i));
        put<float>(m, 0);
        put<float>(m, 0);
        put<std::uint32_t>(m, std::uint32_t(i));
    }
    m.resize(m.size() - cutBytes);
    return m;
}

// Damaged and hostile members fail and leave the holder as it was.
TEST(PointCloudPly, RejectsDamagedMembersAndLeavesTheHolder) {
    struct Case {
        const char* what;
        std::string member;
    };
    // Some failures lie in the header, others show up only in the data. (3, 3, 1) gives 47 of 48
    // bytes and (3, 2) gives 32. The count of 4000000000000 would need 64 TB at 16 bytes a record.
    // A count without properties has records of 0 bytes, so no comparison with the data's length
    // can expose it. The last case declares no vertices and still fails, because the 5 ints before
    // them need 20 bytes and 4 are there.
    const Case cases[] = {
        {"empty", ""},
        {"not ply", "plx\nformat ascii 1.0\nend_header\n"},
        {"no format", "ply\nelement vertex 0\nend_header\n"},
        {"bad version", "ply\nformat ascii 2.0\nelement vertex 0\nend_header\n"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n"},
        {"unknown type",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float16 x\nend_header\n1\n"},
        {"property before element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n"},
        {"count not a number", "ply\nformat ascii 1.0\nelement vertex 1x\nend_header\n"},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\n"},
        {"over-long line",
         "ply\nformat ascii 1.0\ncomment " + std::string(5000, 'a') + "\nend_header\n"},
        {"big-endian",
         "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\n"
         "end_header\n\x3f\x80\x00\x00"},
        {"truncated last record", binaryPointsMember(3, 3, 1)},
        {"record missing", binaryPointsMember(3, 2)},
        {"hostile count", binaryPointsMember(4000000000000ull, 1)},
        {"count without properties",
         "ply\nformat binary_little_endian 1.0\nelement vertex "
         "1000000000000\nend_header\n"},
        {"ascii ends early",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
         "property float y\nproperty float z\nend_header\n1 2 3\n4 5\n"},
        {"ascii not a number",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
         "end_header\nabc\n"},
        {"skipped element truncated",
         "ply\nformat binary_little_endian 1.0\nelement extra 5\n"
         "property int a\nelement vertex 0\nend_header\n\1\2\3\4"},
    };
    for (const Case& c : cases) {
        PointCloud::Points p;
        p.elements.resize(2);
        // The id 77 marks the old content. A reader that cleared or resized the holder before it
        // had checked the member would lose the mark or the size of 2.
        p.elements[1].track_id = 77;
        std::istringstream in(c.member);
        EXPECT_FALSE(PointCloud::Points::readPly(&p, kSilent, in)) << c.what;
        ASSERT_EQ(p.elements.size(), 2u) << c.what;
        EXPECT_EQ(p.elements[1].track_id, 77u) << c.what;
    }
    // The same members are whole when nothing is missing.
    for (const std::string& whole : {binaryPointsMember(3, 3), binaryPointsMember(0, 0)}) {
        // These guard the table above against failing for a reason shared by all members of this
        // builder: with count and data in agreement, both three records and none are read.
        PointCloud::Points p;
        std::istringstream in(whole);
        EXPECT_TRUE(PointCloud::Points::readPly(&p, kSilent, in));
    }
}

// Tie point members read through the one PLY value reader (PlyReader): its rules on values and
// list counts hold here as for meshes, each case just inside or just outside them.
TEST(PointCloudPly, MembersFollowTheSharedReadersRulesOnValuesAndLists) {
    // reads is the expected return value; a member that reads must give one vertex with x = 1.5.
    struct Case {
        const char* what;
        std::string member;
        bool reads;
    };
    // The id is declared as uint, so 7.5 and -7 are refused as text that does not fit the type.
    // This is stricter than for an id property of type int, where -1 is taken by value.
    const std::string asciiId =
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
        "property uint id\nend_header\n";
    // An element before the vertices with one list of int items: count 2 holding 8 bytes.
    const auto listBefore = [](unsigned char count, std::size_t itemBytes) {
        std::string m =
            "ply\nformat binary_little_endian 1.0\nelement faces 1\n"
            "property list uchar int v\nelement vertex 1\nproperty float x\nend_header\n";
        // The count byte and the number of item bytes are set apart from each other. With (2, 8)
        // the two ints end just where x begins. With (200, 8) the list asks for 800 bytes while 12
        // are left, x included.
        m.push_back(static_cast<char>(count));
        m.append(itemBytes, '\0');
        const float x = 1.5f;
        // x comes after the list, so it reads as 1.5 only if the list was skipped by its exact
        // length.
        m.append(reinterpret_cast<const char*>(&x), 4);
        return m;
    };
    const Case cases[] = {
        {"integer id", asciiId + "1.5 7\n", true},
        {"fractional integer id", asciiId + "1.5 7.5\n", false},
        {"negative unsigned id", asciiId + "1.5 -7\n", false},
        {"list items all present", listBefore(2, 8), true},
        {"list count past the data", listBefore(200, 8), false},
    };
    for (const Case& c : cases) {
        PointCloud::Points p;
        std::istringstream in(c.member);
        EXPECT_EQ(PointCloud::Points::readPly(&p, kSilent, in), c.reads) << c.what;
        if (c.reads) {
            ASSERT_EQ(p.elements.size(), 1u) << c.what;
            EXPECT_EQ(p.elements[0].coord[0], 1.5f) << c.what;
        }
    }
}

TEST(PointCloudPly, ReadersRefuseANullHolderOrAFailedStream) {
    std::istringstream in(binaryPointsMember(1, 1));
    EXPECT_FALSE(PointCloud::Points::readPly(nullptr, kSilent, in));
    EXPECT_FALSE(PointCloud::Tracks::readPly(nullptr, kSilent, in));
    EXPECT_FALSE(PointCloud::Projections::readPly(nullptr, in));
    std::istringstream failed(binaryPointsMember(1, 1));
    // The bytes are the same whole member as above; the failbit set by hand is the condition under
    // test.
    failed.setstate(std::ios::failbit);
    PointCloud::Projections j;
    EXPECT_FALSE(PointCloud::Projections::readPly(&j, failed));
}

TEST(PointCloudPly, VertexCountReadsOnlyTheHeader) {
    // The header promises 4000000000 records and only "rest" follows, so a check of the data
    // against the count would fail here. The number is also above 2147483647, the largest signed
    // 32-bit int.
    std::istringstream in(binaryPointsMember(4000000000ull, 0) + "rest");
    PointCloud::Points p;
    ASSERT_TRUE(readPlyVertexCount(p, in));
    EXPECT_EQ(p.count, 4000000000ull);
    std::istringstream bad("nothing");
    PointCloud::Tracks t;
    // The 5 would be lost if the count were reset before the header had been found good.
    t.count = 5;
    EXPECT_FALSE(readPlyVertexCount(t, bad));
    EXPECT_EQ(t.count, 5u);
}

TEST(PointCloudPly, ReadProgressComesEvery256Records) {
    // values is mutable because setProgress is const and the readers are handed the callback as a
    // const object.
    struct Recorder : ProgressCallback {
        mutable std::vector<double> values;
        void setProgress(double percent) const override { values.push_back(percent); }
    };
    auto t = tracks(600);
    std::stringstream s;
    ASSERT_TRUE(PointCloud::Tracks::writePly(t.get(), kSilent, s));
    Recorder r;
    PointCloud::Tracks in;
    ASSERT_TRUE(PointCloud::Tracks::readPly(&in, r, s));
    // Reports fall at records 0, 256 and 512, about 0, 42.7 and 85.3 percent; the next would be at
    // 768, past the 600 records, and there is no closing 100. The doubles are compared exactly, so
    // the expected values depend on multiplying by 100 before dividing.
    EXPECT_EQ(r.values, (std::vector<double>{0.0, 256.0 * 100 / 600, 512.0 * 100 / 600}));
}

}  // namespace point_cloud_ply_test
}  // namespace orb

namespace orb {
namespace point_cloud_ply_test {

// The same points stored with other property types read as the same records, whether the
// values are copied as they are (float coordinates, int or uint ids) or converted.
TEST(PointCloudPly, PropertyTypesGiveTheSameRecords) {
    struct Case {
        const char* coordType;
        const char* idType;
    };
    // The float32 and uint32 row uses the other spelling of the type names. The last three rows
    // with double or ushort take the converting route for coordinates or ids.
    const Case cases[] = {{"float", "uint"},     {"float", "int"},    {"double", "uint"},
                          {"float32", "uint32"}, {"float", "double"}, {"double", "ushort"}};
    for (const Case& c : cases) {
        std::string m = std::string("ply\nformat binary_little_endian 1.0\nelement vertex 3\n") +
                        "property " + c.coordType + " x\nproperty " + c.coordType + " y\n" +
                        "property " + c.coordType + " z\nproperty " + c.idType +
                        " id\nend_header\n";
        for (int i = 0; i < 3; ++i) {
            // These values are exact as float and as double, so storing them as double and
            // narrowing them again cannot change a bit and plain equality is enough below.
            const float v[3] = {1.5f * float(i), -2.25f, 1e6f};
            for (float f : v) {
                if (std::string(c.coordType) == "double") {
                    put<double>(m, f);
                } else {
                    put<float>(m, f);
                }
            }
            const std::string id = c.idType;
            if (id == "double") {
                put<double>(m, 40000.0 + i);
            } else if (id == "ushort") {
                // 40000 to 40002 fit a ushort, whose limit is 65535, but lie above 32767, so an id
                // widened as a signed 16-bit value would come out wrong.
                put<std::uint16_t>(m, static_cast<std::uint16_t>(40000 + i));
            } else {
                // int and uint share this branch, since ids of this size have the same four bytes
                // in both.
                put<std::uint32_t>(m, 40000u + i);
            }
        }
        std::istringstream in(m);
        PointCloud::Points p;
        ASSERT_TRUE(PointCloud::Points::readPly(&p, kSilent, in)) << c.coordType << c.idType;
        ASSERT_EQ(p.elements.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const auto& q = p.elements[i];
            EXPECT_EQ(q.coord[0], 1.5f * float(i));
            EXPECT_EQ(q.coord[1], -2.25f);
            EXPECT_EQ(q.coord[2], 1e6f);
            EXPECT_EQ(q.coord[3], 1.0f);
            EXPECT_EQ(q.track_id, 40000u + i) << c.coordType << " " << c.idType;
            EXPECT_EQ(q.flags, PointCloud::Point::kValid);
        }
    }
}

}  // namespace point_cloud_ply_test
}  // namespace orb

namespace orb {
namespace point_cloud_ply_test {

// Random records written three ways: binary with the readers' own types (read block by block
// and built by byte shuffles), binary with double coordinates (decoded value by value) and ASCII
// (parsed word by word). All three give the same records bit for bit, whatever room the caller
// says the member's bytes hold.
TEST(PointCloudPly, CopiedBinaryRecordsEqualDecodedAndParsedOnes) {
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 random(5);
    // A whole number from -1000000 to 1000000, scaled by a power of two from 2^-20 to 2^19. Values
    // of both signs and very different sizes come out, each held exactly by a float.
    auto value = [&] {
        return std::ldexp(float(random() % 2000001) - 1e6f, int(random() % 40) - 20);
    };
    // The sizes cover none, one, and counts that do not fill the last block: with blocks of 16384,
    // 20000 is one block and 3616 records, 70001 four blocks and 4465 records.
    for (const int n : {0, 1, 255, 20000, 70001}) {
        std::string copied = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                             std::to_string(n) +
                             "\nproperty float x\nproperty float y\nproperty int id\nend_header\n";
        std::string decoded = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                              std::to_string(n) +
                              "\nproperty double x\nproperty float y\nproperty int id\n"
                              "end_header\n";
        std::string parsed = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                             "\nproperty float x\nproperty float y\nproperty int id\nend_header\n";
        for (int i = 0; i < n; ++i) {
            const float x = value(), y = value();
            const auto id = static_cast<std::int32_t>(random());
            put<float>(copied, x);
            put<float>(copied, y);
            put<std::int32_t>(copied, id);
            put<double>(decoded, x);
            put<float>(decoded, y);
            put<std::int32_t>(decoded, id);
            char line[96];
            // Nine significant digits are enough to restore a float exactly. With fewer, the
            // parsed records could differ from the binary ones in the last bits and the memcmp
            // would fail.
            std::snprintf(line, sizeof line, "%.9g %.9g %d\n", x, y, id);
            parsed += line;
        }
        // The ASCII result is the reference that both binary members are held against.
        PointCloud::Projections want;
        std::istringstream parsedIn(parsed);
        ASSERT_TRUE(PointCloud::Projections::readPly(&want, parsedIn)) << n;
        ASSERT_EQ(want.elements.size(), static_cast<std::size_t>(n));
        // Two floats and an int make 12 bytes a record in copied. In decoded x is a double, so a
        // record has 16 bytes and body understates what that member holds.
        const std::uint64_t body = 12ull * static_cast<std::uint64_t>(n);
        // present runs from nothing known to far more than there is; for one record it is 0, 6, 12
        // and 148. It may steer how the reader prepares, but must not change the result or make a
        // whole member fail.
        for (const std::uint64_t present : {std::uint64_t{0}, body / 2, body, 4 * body + 100}) {
            for (const std::string* member : {&copied, &decoded}) {
                PointCloud::Projections got;
                std::istringstream in(*member);
                ASSERT_TRUE(PointCloud::Projections::readPly(&got, in, present)) << n;
                ASSERT_EQ(got.elements.size(), want.elements.size());
                if (want.elements.empty()) {
                    continue;  // memcmp must not be given the null data of an empty vector
                }
                // Comparing the bytes also covers the size field that the members do not carry,
                // and tells -0 from 0, which a float comparison would not.
                EXPECT_EQ(std::memcmp(got.elements.data(), want.elements.data(),
                                      want.elements.size() * sizeof(PointCloud::Projection)),
                          0)
                    << n << " records, " << present << " bytes present";
            }
        }
    }
}

// The same for points (a w of 1 and the valid flag filled in) and tracks (read straight into
// the records).
TEST(PointCloudPly, CopiedPointsAndTracksEqualParsedOnes) {
    std::mt19937 random(8);
    const int n = 40000;
    std::string points = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                         std::to_string(n) +
                         "\nproperty float x\nproperty float y\nproperty float z\n"
                         "property uint id\nend_header\n";
    std::string pointsText = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                             "\nproperty float x\nproperty float y\nproperty float z\n"
                             "property uint id\nend_header\n";
    std::string tracks = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                         std::to_string(n) +
                         "\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                         "end_header\n";
    std::string tracksText = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                             "\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                             "end_header\n";
    for (int i = 0; i < n; ++i) {
        // The divisions give fractions that no short decimal can express, and the third value is a
        // 32-bit number already rounded to float before it is written either way. When the middle
        // draw is 0 the result is -0, which has to keep its sign through the text as well.
        const float c[3] = {float(random() % 100000) / 7.0f, -float(random() % 1000) / 3.0f,
                            float(random())};
        // The id uses the full 32-bit range, hence the uint property and %u in the text.
        const std::uint32_t id = random();
        const unsigned char rgb[3] = {static_cast<unsigned char>(random()),
                                      static_cast<unsigned char>(random()),
                                      static_cast<unsigned char>(random())};
        char line[128];
        for (float v : c) {
            put<float>(points, v);
        }
        put<std::uint32_t>(points, id);
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g %u\n", c[0], c[1], c[2], id);
        pointsText += line;
        for (unsigned char v : rgb) {
            put<std::uint8_t>(tracks, v);
        }
        std::snprintf(line, sizeof line, "%u %u %u\n", rgb[0], rgb[1], rgb[2]);
        tracksText += line;
    }
    PointCloud::Points p, pText;
    std::istringstream pIn(points), pTextIn(pointsText);
    // 16 bytes a record: three floats and the id. The w and flags of a Point are not in the
    // member, so the reader has to supply them between and after the copied values.
    ASSERT_TRUE(PointCloud::Points::readPly(&p, kSilent, pIn, 16ull * n));
    ASSERT_TRUE(PointCloud::Points::readPly(&pText, kSilent, pTextIn));
    ASSERT_EQ(p.elements.size(), pText.elements.size());
    EXPECT_EQ(std::memcmp(p.elements.data(), pText.elements.data(),
                          p.elements.size() * sizeof(PointCloud::Point)),
              0);
    // The comparison above would also pass if both readers filled in the same wrong w or flags, so
    // one record is checked against fixed values.
    EXPECT_EQ(p.elements[5].coord[3], 1.0f);
    EXPECT_EQ(p.elements[5].flags, PointCloud::Point::kValid);
    PointCloud::Tracks t, tText;
    std::istringstream tIn(tracks), tTextIn(tracksText);
    // Three bytes a record, the same as the Track in memory.
    ASSERT_TRUE(PointCloud::Tracks::readPly(&t, kSilent, tIn, 3ull * n));
    ASSERT_TRUE(PointCloud::Tracks::readPly(&tText, kSilent, tTextIn));
    ASSERT_EQ(t.elements.size(), tText.elements.size());
    EXPECT_EQ(std::memcmp(t.elements.data(), tText.elements.data(),
                          t.elements.size() * sizeof(PointCloud::Track)),
              0);
}

// Holders are given room for the records their member's known bytes hold, unwritten, and then
// built in it (holders of more than a few MiB with stores that bypass the caches): every
// record of a whole member comes back bit for bit whatever bytes the caller says are present
// (none of the room is left unwritten, nor more room kept than records), and a member that ends
// early, in the room or past it, fails with the holder as it was (the room dropped unread).
TEST(PointCloudPly, RoomMadeForKnownBytesIsWrittenWholeOrDropped) {
    std::mt19937 random(11);
    // 300007 records are 18 blocks of 16384 and a rest of 5095, so the end of the data does not
    // fall on a block boundary.
    const std::size_t n = 300007;  // 4.8 MB of records, streamed; blocks of 16,384 and a part
    PointCloud::Projections plain;
    PointCloud::Projections sized;
    for (std::size_t i = 0; i < n; ++i) {
        PointCloud::Projection q;
        // Adding 1 before scaling keeps each coordinate away from 0, so a record left unwritten
        // cannot pass for a real one.
        q.coord[0] = static_cast<float>(random() % 100000 + 1) * 0.125f;
        q.coord[1] = -static_cast<float>(random() % 100000 + 1) * 0.25f;
        q.track_id = static_cast<std::uint32_t>(i + 1);  // no record equals a default one
        plain.elements.push_back(q);
        // Set after the record has gone into plain, which therefore keeps the default size; sized
        // gets the same record with a size from 1 to 64, never 0.
        q.size = static_cast<float>(random() % 64 + 1);
        sized.elements.push_back(q);
    }
    PointCloud::Points points;
    for (std::size_t i = 0; i < 2 * n / 3; ++i) {  // 4.8 MB of 24-byte records
        PointCloud::Point q;
        for (int c = 0; c < 3; ++c) {
            q.coord[c] = static_cast<float>(random() % 100000 + 1) * 0.5f;
        }
        // The writer drops points that are not valid, so without this flag the member would hold
        // fewer records than the holder it is compared with.
        q.flags = PointCloud::Point::kValid;
        q.track_id = static_cast<std::uint32_t>(i + 1);
        points.elements.push_back(q);
    }
    PointCloud::Tracks tracks;  // 4.8 MB of 3-byte records, none of them black
    for (std::size_t i = 0; i < 16 * n / 3; ++i) {
        PointCloud::Track t;
        for (std::uint8_t& c : t.color) {
            c = static_cast<std::uint8_t>(random() % 255 + 1);
        }
        tracks.elements.push_back(t);
    }
    // Picks the writer from the holder's type. The choice is made at compile time because the
    // calls differ: the projections' writer takes no progress callback, and each accepts only its
    // own holder.
    const auto member = [](const auto& holder) {
        std::ostringstream out;
        using H = std::decay_t<decltype(holder)>;
        if constexpr (std::is_same_v<H, PointCloud::Points>) {
            EXPECT_TRUE(PointCloud::Points::writePly(&holder, kSilent, out));
        } else if constexpr (std::is_same_v<H, PointCloud::Tracks>) {
            EXPECT_TRUE(PointCloud::Tracks::writePly(&holder, kSilent, out));
        } else {
            EXPECT_TRUE(PointCloud::Projections::writePly(&holder, out));
        }
        return out.str();
    };
    // The counterpart of member, with a fresh stream for each call so that one read's position or
    // failed state cannot reach the next. present is handed on unchanged, even where it
    // contradicts the length of bytes.
    const auto read = [](auto& holder, const std::string& bytes, std::uint64_t present) {
        std::istringstream in(bytes);
        using H = std::decay_t<decltype(holder)>;
        if constexpr (std::is_same_v<H, PointCloud::Points>) {
            return PointCloud::Points::readPly(&holder, kSilent, in, present);
        } else if constexpr (std::is_same_v<H, PointCloud::Tracks>) {
            return PointCloud::Tracks::readPly(&holder, kSilent, in, present);
        } else {
            return PointCloud::Projections::readPly(&holder, in, present);
        }
    };
    // Something a failed read must leave in place.
    const auto marker = [](auto& record) {
        using T = std::decay_t<decltype(record)>;
        // A Track has no id, only colours, so its mark goes into one of them.
        if constexpr (std::is_same_v<T, PointCloud::Track>) {
            record.color[1] = 77;
        } else {
            record.track_id = 77;
        }
    };
    // First whole members under four claims about the bytes present, then cut members under three.
    // The ASSERTs inside return only from this lambda, so a failure for one holder does not keep
    // the others from being checked.
    const auto check = [&](const auto& want, const char* what) {
        using H = std::decay_t<decltype(want)>;
        using T = typename decltype(want.elements)::value_type;
        const std::string whole = member(want);
        // This is the size in memory: a projection without a stored size has 12 bytes in the file
        // but 16 here. It serves as the length for memcmp and, times four, as a claim well beyond
        // the real bytes.
        const std::size_t body = want.elements.size() * sizeof(T);  // more than the file's
        for (const std::uint64_t present :
             {std::uint64_t{whole.size()}, std::uint64_t{whole.size() / 2},
              std::uint64_t{whole.size() / 3 + 5}, std::uint64_t{4 * body + 100}}) {
            H got;
            ASSERT_TRUE(read(got, whole, present)) << what << ", " << present << " bytes present";
            ASSERT_EQ(got.elements.size(), want.elements.size()) << what << ", " << present;
            EXPECT_EQ(std::memcmp(got.elements.data(), want.elements.data(), body), 0)
                << what << ", " << present << " bytes present";
        }
        // 11 is the length of "end_header" and its newline, so header is the offset of the first
        // data byte.
        const std::size_t header = whole.find("end_header\n") + 11;
        // Bytes a record takes in the file, found by division because it depends on the properties
        // written: 12 for plain, 16 for sized, 3 for tracks.
        const std::size_t record = (whole.size() - header) / want.elements.size();
        // The cuts leave two fifths of the data, all but the last record and one byte more, and
        // all but a single byte. For plain the second cut removes 13 bytes, so it ends inside the
        // last record but one.
        for (const std::size_t kept : {header + (whole.size() - header) * 2 / 5,
                                       whole.size() - record - 1, whole.size() - 1}) {
            // The claim decides where the data runs out. With half said to be present, two fifths
            // end inside the prepared room, while a member short by one byte ends after it; with 0
            // no bytes are known beforehand.
            for (const std::uint64_t present :
                 {std::uint64_t{whole.size()}, std::uint64_t{0}, std::uint64_t{whole.size() / 2}}) {
                H got;
                got.elements.resize(2);
                // The mark is on the second of two records, so both a changed size and overwritten
                // content show up after the failed read.
                marker(got.elements[1]);
                EXPECT_FALSE(read(got, whole.substr(0, kept), present))
                    << what << ", " << kept << " bytes kept, " << present;
                ASSERT_EQ(got.elements.size(), 2u) << what << ", " << kept << ", " << present;
                // A default record with the same mark is what the untouched element must equal, so
                // the other fields are checked too and not only the marked one.
                T expected{};
                marker(expected);
                EXPECT_EQ(std::memcmp(&got.elements[1], &expected, sizeof(T)), 0)
                    << what << ", " << kept;
            }
        }
    };
    check(plain, "projections without sizes");
    check(sized, "projections with sizes");
    check(points, "points");
    check(tracks, "tracks");
}

// A binary vertex element of no records and no properties is an empty member, not a division
// by a record size of 0.
TEST(PointCloudPly, ReadsAnEmptyVertexElementWithoutProperties) {
    std::istringstream in("ply\nformat binary_little_endian 1.0\nelement vertex 0\nend_header\n");
    PointCloud::Projections j;
    // Old records are put in so that the empty result must come from the read itself. A count of 0
    // is what makes this header acceptable: the same one with 1000000000000 vertices is among the
    // damaged members above.
    j.elements.resize(3);
    ASSERT_TRUE(PointCloud::Projections::readPly(&j, in));
    EXPECT_TRUE(j.elements.empty());
}

}  // namespace point_cloud_ply_test
}  // namespace orb
