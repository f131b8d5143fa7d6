#include "formats/cameras/calibration_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace calibration_xml_test {

using ::testing::HasSubstr;

Calibration fullCalibration(Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = 6000;
    c.height = 4000;
    c.f = 4123.4567890123456;
    c.cx = -12.345678901234567;
    c.cy = 7.0000000000000009;
    c.b1 = 0.1;
    c.b2 = -0.2;
    c.k1 = -0.123;
    c.k2 = 0.0456;
    c.k3 = -7.89e-3;
    c.k4 = 1e-7;
    c.p1 = 1.5e-4;
    c.p2 = -2.5e-4;
    c.p3 = 0.3;
    c.p4 = -0.4;
    c.s1 = 1e-5;
    c.s2 = -2e-5;
    return c;
}

void expectSameRecord(const Calibration& a, const Calibration& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    const double Calibration::*fields[] = {
        &Calibration::f,  &Calibration::cx, &Calibration::cy, &Calibration::b1, &Calibration::b2,
        &Calibration::k1, &Calibration::k2, &Calibration::k3, &Calibration::k4, &Calibration::p1,
        &Calibration::p2, &Calibration::p3, &Calibration::p4, &Calibration::s1, &Calibration::s2};
    for (const auto field : fields) {
        EXPECT_EQ(a.*field, b.*field);
    }
}

bool loadText(const std::string& text, Calibration& calibration) {
    std::istringstream in(text);
    return loadCalibrationXml(in, calibration);
}

TEST(CalibrationXml, SavesAndLoadsEveryTypeExactly) {
    for (const auto type : {Calibration::frame, Calibration::fisheye, Calibration::spherical,
                            Calibration::transverse_spherical, Calibration::cylindrical,
                            Calibration::transverse_cylindrical, Calibration::ideal,
                            Calibration::equisolid_fisheye}) {
        SCOPED_TRACE(static_cast<int>(type));
        const Calibration original = fullCalibration(type);
        std::ostringstream out;
        ASSERT_TRUE(saveCalibrationXml(out, original));
        Calibration back;
        ASSERT_TRUE(loadText(out.str(), back));
        Calibration expected = original;
        if (type == Calibration::ideal || type == Calibration::equisolid_fisheye) {
            expected.type = Calibration::frame;  // the file has no word for these
        }
        expectSameRecord(back, expected);
    }
}

TEST(CalibrationXml, WritesZeroTermsOnlyWhenTheyAreNotZero) {
    Calibration c;
    c.width = 10;
    c.height = 20;
    c.f = 30;
    c.k2 = std::nan("");
    std::ostringstream out;
    ASSERT_TRUE(saveCalibrationXml(out, c));
    const std::string text = out.str();
    EXPECT_THAT(text, HasSubstr("<projection>frame</projection>"));
    EXPECT_THAT(text, HasSubstr("<k2>nan</k2>"));
    for (const char* absent : {"<cx>", "<k1>", "<p1>", "<b1>"}) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(absent)));
    }
}

TEST(CalibrationXml, ReadsTheOlderLayouts) {
    Calibration corner;
    ASSERT_TRUE(
        loadText("<calibration><width>4000</width><height>3000</height><fx>3510</fx>"
                 "<fy>3500</fy><cx>2010</cx><cy>1490</cy><p1>0.001</p1><p2>0.002</p2>"
                 "<f>1</f></calibration>",
                 corner));
    EXPECT_EQ(corner.f, 3500);
    EXPECT_EQ(corner.b1, 10);
    EXPECT_EQ(corner.cx, 10);
    EXPECT_EQ(corner.cy, -10);
    EXPECT_EQ(corner.p1, 0.002);
    EXPECT_EQ(corner.p2, 0.001);

    Calibration matrix;
    ASSERT_TRUE(
        loadText("<calibration><A>3510 0.5 2010\n0 3500 1490 0 0 1</A>"
                 "<K>-0.1 0.01 0.001 0.002</K></calibration>",
                 matrix));
    EXPECT_EQ(matrix.f, 3500);
    EXPECT_EQ(matrix.b1, 10);
    EXPECT_EQ(matrix.b2, 0.5);
    EXPECT_EQ(matrix.cx, 2010);
    EXPECT_EQ(matrix.cy, 1490);
    EXPECT_EQ(matrix.k1, -0.1);
    EXPECT_EQ(matrix.k2, 0.01);
    EXPECT_EQ(matrix.p1, 0.001);
    EXPECT_EQ(matrix.p2, 0.002);
}

TEST(CalibrationXml, RefusesFilesWithoutAFocalLengthAndKeepsTheRecord) {
    const Calibration kept = fullCalibration(Calibration::fisheye);
    const char* refused[] = {
        "",
        "plain text",
        "<document version=\"1.2.0\"><f>5</f></document>",
        "<calibration><projection>spherical</projection><width>7</width><height>8</height>"
        "</calibration>",
        "<calibration><fx>3500</fx></calibration>",  // fx alone: f is 0
        "<calibration><f>0</f></calibration>",
        "<calibration><f>3500",  // truncated
    };
    for (const char* text : refused) {
        Calibration c = kept;
        EXPECT_FALSE(loadText(text, c)) << text;
        expectSameRecord(c, kept);
    }
    // Just inside: any focal length that is not 0.
    Calibration tiny;
    EXPECT_TRUE(loadText("<calibration><f>1e-300</f></calibration>", tiny));
    std::ostringstream out;
    Calibration zero;
    zero.f = 0;
    ASSERT_TRUE(saveCalibrationXml(out, zero));
    EXPECT_FALSE(loadText(out.str(), tiny));
}

TEST(CalibrationXml, DatesTheFileInUtc) {
    std::ostringstream out;
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(saveCalibrationXml(out, fullCalibration(Calibration::frame)));
    std::tm utc{};
    gmtime_r(&before, &utc);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%dT", &utc);
    const std::string text = out.str();
    const auto start = text.find("<date>");
    ASSERT_NE(start, std::string::npos);
    const std::string date = text.substr(start + 6, 20);
    EXPECT_THAT(date, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                              "[0-9]{2}Z"));
    if (utc.tm_hour != 23 || utc.tm_min != 59) {  // no midnight between the two clocks
        EXPECT_EQ(date.substr(0, 11), day);
    }
}

TEST(CalibrationXml, ReportsFailedWritesAndReplacesFilesWhole) {
    const Calibration c = fullCalibration(Calibration::frame);
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(saveCalibrationXml(failed, c));
    class FullDisk : public std::streambuf {
      protected:
        int_type overflow(int_type ch) override { return room_-- > 0 ? ch : traits_type::eof(); }

      private:
        int room_ = 50;
    } disk;
    std::ostream small(&disk);
    EXPECT_FALSE(saveCalibrationXml(small, c));

    ScratchDirectory dir;
    EXPECT_FALSE(saveCalibrationXml(dir / "missing/c.xml", c));
    const std::string path = dir / "c.xml";
    ASSERT_TRUE(saveCalibrationXml(path, c));
    Calibration back;
    ASSERT_TRUE(loadCalibrationXml(path, back));
    expectSameRecord(back, c);
    EXPECT_FALSE(loadCalibrationXml(dir / "absent.xml", back));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

}  // namespace calibration_xml_test
}  // namespace orb
