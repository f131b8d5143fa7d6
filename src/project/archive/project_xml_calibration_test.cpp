/*
 * Checks the calibration and covariance elements in both directions. Round trips go through
 * writeAndRead, which turns the tree into text and parses it again, so number formatting is tested
 * along with the mapping; other tests feed literal XML or inspect the written nodes. Records are
 * often filled with marker values before a read, to show whether the reader replaces them or
 * leaves them alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_calibration_test {

using testing::parseFixture;
using testing::reparse;

// Reads into a record that already holds odd values, so a reader that only filled in what it found
// would be caught. A missing element is reported as a failure, and the guard below then avoids
// dereferencing null.
Calibration writeAndRead(const Calibration& c, const std::string& cls = "adjusted") {
    XMLDocument doc("sensor");
    ProjectXmlElements::writeCalibration(*doc.root, c, cls);
    const XMLDocument back = reparse(doc);
    const auto element = back.root->findChild("calibration");
    EXPECT_TRUE(element);
    Calibration read;
    read.f = -123;  // must be replaced whole
    read.radiusLimit = 5;
    if (element) {
        ProjectXmlElements::readCalibration(*element, read);
    }
    return read;
}

// b1, cx and cy pass through sums with f and the half image size, so they come back within a
// few units in the last place of those sums.
void expectSameCalibration(const Calibration& a, const Calibration& b, const std::string& what) {
    // `a` is the original and `b` the record read back; the last three checks look at `b` alone,
    // because those members are not part of the XML and must hold the values of a fresh record.
    SCOPED_TRACE(what);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.f, b.f);
    // Scales with the sums the values passed through: about 1.8e-8 for f = 8123 at 6000 x 4000.
    // The 1 keeps the tolerance above zero when focal length and size are all zero.
    const double tolerance = 1e-12 * (std::abs(a.f) + double(a.width) + double(a.height) + 1);
    EXPECT_NEAR(a.b1, b.b1, tolerance);
    EXPECT_NEAR(a.cx, b.cx, tolerance);
    EXPECT_NEAR(a.cy, b.cy, tolerance);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.k1, b.k1);
    EXPECT_EQ(a.k2, b.k2);
    EXPECT_EQ(a.k3, b.k3);
    EXPECT_EQ(a.k4, b.k4);
    EXPECT_EQ(a.p1, b.p1);
    EXPECT_EQ(a.p2, b.p2);
    EXPECT_EQ(a.p3, b.p3);
    EXPECT_EQ(a.p4, b.p4);
    EXPECT_EQ(a.s1, b.s1);
    EXPECT_EQ(a.s2, b.s2);
    // writeAndRead set this to 5 beforehand, so the check proves that the record was replaced
    // whole.
    EXPECT_EQ(b.radiusLimit, kNoRadiusLimit);
    EXPECT_TRUE(b.hasDistortion);
    EXPECT_FALSE(b.hasResidualCorrection);
}

Calibration makeCalibration(Calibration::Type type, std::uint64_t w, std::uint64_t h, double f) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = f;
    return c;
}

// The terms differ in value and sign, so two members swapped on one side only, such as p1 and p2,
// cannot pass unnoticed.
TEST(ProjectXmlCalibration, RoundTripKeepsEveryTermOfEveryType) {
    struct Case {
        const char* name;
        Calibration calibration;
    };
    std::vector<Case> cases;
    // Runs over all eight types, including 0 and 3, whose words must survive as well.
    for (int t = 0; t <= 7; ++t) {
        Calibration c = makeCalibration(static_cast<Calibration::Type>(t), 6000, 4000, 8123.456789);
        c.cx = 12.345678901234;
        c.cy = -7.25;
        c.b1 = 0.3141592653589793;
        c.b2 = -0.0021;
        c.k1 = -0.123;
        c.k2 = 0.0456;
        c.k3 = -1e-5;
        c.k4 = 3e-9;
        c.p1 = 0.001;
        c.p2 = -0.0002;
        c.p3 = 0.5;
        c.p4 = -0.25;
        c.s1 = 1e-4;
        c.s2 = -2e-4;
        cases.push_back({"all terms", c});
    }
    // With p2 zero, the file holds a single "p2" element carrying p1. This fails if the zero test
    // looks at the wrong one of the two terms.
    cases.push_back({"only p1", [] {
                         Calibration c = makeCalibration(Calibration::frame, 1000, 800, 1000);
                         c.p1 = 0.001;
                         return c;
                     }()});
    // A zero size makes the default focal length 0, so the 42 can only come from the stored fy.
    cases.push_back({"zero size", makeCalibration(Calibration::fisheye, 0, 0, 42)});
    // A width of 2^40 does not fit in 32 bits, which catches a narrowing anywhere on the way
    // through the text.
    cases.push_back({"huge size", makeCalibration(Calibration::frame, 1ull << 40, 3, 1e6)});
    for (const Case& c : cases) {
        expectSameCalibration(
            c.calibration, writeAndRead(c.calibration),
            std::string(c.name) + " type " + std::to_string(int(c.calibration.type)));
    }
}

// Pins the stored form itself, which a round trip cannot do: an error made alike in writer and
// reader would cancel out there. The expected numbers are fx = 1000 + 5, cx = 1000 / 2 + 10 and cy
// = 800 / 2 - 5.
TEST(ProjectXmlCalibration, WritesTheFxFormWithAbsolutePrincipalPoint) {
    Calibration c = makeCalibration(Calibration::frame, 1000, 800, 1000);
    c.b1 = 5;
    c.cx = 10;
    c.cy = -5;
    c.p1 = 0.001;  // stored under "p2"
    XMLDocument doc("plane");
    ProjectXmlElements::writeCalibration(*doc.root, c, "initial");
    const auto element = reparse(doc).root->findChild("calibration");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->attribute("type"), "frame");
    EXPECT_EQ(element->attribute("class"), "initial");
    ASSERT_TRUE(element->findChild("resolution"));
    EXPECT_EQ(element->findChild("resolution")->attribute("width"), "1000");
    EXPECT_EQ(element->findChild("resolution")->attribute("height"), "800");
    EXPECT_EQ(element->findChild("fx")->text, "1005");
    EXPECT_EQ(element->findChild("fy")->text, "1000");
    EXPECT_EQ(element->findChild("cx")->text, "510");
    EXPECT_EQ(element->findChild("cy")->text, "395");
    // b2 is zero, so "skew" is left out; "p1" is missing because it would carry the zero p2.
    EXPECT_FALSE(element->hasChild("skew"));
    EXPECT_FALSE(element->hasChild("p1"));
    ASSERT_TRUE(element->hasChild("p2"));
    EXPECT_EQ(element->findChild("p2")->text, "0.001");
    // Children in their fixed order.
    std::vector<std::string> names;
    for (size_t i = 0; i < element->childCount(); ++i) {
        names.push_back(element->child(i)->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"resolution", "fx", "fy", "cx", "cy", "p2"}));
}

TEST(ProjectXmlCalibration, EmptyClassWritesNoClassAttribute) {
    XMLDocument doc("block");
    ProjectXmlElements::writeCalibration(*doc.root, makeCalibration(Calibration::frame, 1, 1, 1),
                                         "");
    EXPECT_FALSE(doc.root->findChild("calibration")->hasAttribute("class"));
}

// Looks at the tree without reparsing, since only the choice of what to write matters here. NaN
// compares unequal to zero and is kept, while -0.0 compares equal and is dropped.
TEST(ProjectXmlCalibration, NanIsWrittenAndNegativeZeroIsNot) {
    Calibration c = makeCalibration(Calibration::frame, 10, 10, 10);
    c.k1 = std::numeric_limits<double>::quiet_NaN();
    c.k2 = -0.0;
    XMLDocument doc("p");
    ProjectXmlElements::writeCalibration(*doc.root, c, "adjusted");
    const auto element = doc.root->findChild("calibration");
    EXPECT_TRUE(element->hasChild("k1"));
    EXPECT_FALSE(element->hasChild("k2"));
    const std::string text = element->findChild("k1")->text;
    // Both spellings are accepted because the sign of a NaN may or may not show in its text.
    EXPECT_TRUE(text == "nan" || text == "-nan") << text;
}

// Neither fx nor fy is present, so the values are taken as they stand and p1 and p2 are not
// crossed. The skew of 9 comes after b2 and would overwrite its 0.25 if this form accepted the
// word.
TEST(ProjectXmlCalibration, ReadsTheFForm) {
    const XMLDocument good = parseFixture(
        "<calibration type='frame'><resolution width='100' height='50'/><f>90</f><cx>3</cx>"
        "<cy>-2</cy><b1>0.5</b1><b2>0.25</b2><p1>0.01</p1><p2>0.02</p2><skew>9</skew>"
        "</calibration>");
    Calibration c;
    ProjectXmlElements::readCalibration(*good.root, c);
    EXPECT_EQ(c.f, 90);
    EXPECT_EQ(c.cx, 3);  // an offset: not moved by half the width
    EXPECT_EQ(c.cy, -2);
    EXPECT_EQ(c.b1, 0.5);
    EXPECT_EQ(c.b2, 0.25);  // "skew" is no word of this form
    EXPECT_EQ(c.p1, 0.01);
    EXPECT_EQ(c.p2, 0.02);
}

TEST(ProjectXmlCalibration, DefaultFocalLengthFollowsTypeAndSize) {
    struct Case {
        const char* xml;
        Calibration::Type type;
        double f;
    };
    // No case names a focal length, so each one exercises the default. The size 36 x 24 makes the
    // diagonal term exactly 1 and the result 50; an unknown and an empty type word both end up as
    // frame. The transverse_spherical case gives a width of only 10, so using the wrong side would
    // stand out, and it takes its size from the child elements.
    const Case cases[] = {
        {"<calibration><resolution width='6000' height='4000'/></calibration>", Calibration::frame,
         50 * std::sqrt(52000000.0 / 1872.0)},
        {"<calibration type='spherical'><resolution width='8000' height='4000'/></calibration>",
         Calibration::spherical, 8000 / (2 * std::numbers::pi)},
        {"<calibration type='cylindrical'><resolution width='8000' height='4000'/>"
         "</calibration>",
         Calibration::cylindrical, 8000 / (2 * std::numbers::pi)},
        {"<calibration type='transverse_cylindrical'><resolution width='8000' height='4000'/>"
         "</calibration>",
         Calibration::transverse_cylindrical, 4000 / (2 * std::numbers::pi)},
        {"<calibration type='transverse_spherical'><width>10</width><height>4000</height>"
         "</calibration>",
         Calibration::transverse_spherical, 4000 / (2 * std::numbers::pi)},
        {"<calibration type='no such word'><resolution width='36' height='24'/></calibration>",
         Calibration::frame, 50},
        {"<calibration type=''><resolution width='36' height='24'/></calibration>",
         Calibration::frame, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Calibration read;
        // A leftover that must be gone after the read.
        read.k1 = 7;
        ProjectXmlElements::readCalibration(*parseFixture(c.xml).root, read);
        EXPECT_EQ(read.type, c.type);
        EXPECT_NEAR(read.f, c.f, 1e-9 * c.f);
        EXPECT_EQ(read.k1, 0);
        // Without fx or fy there is no shift by half the size, so an absent cx stays 0.
        EXPECT_EQ(read.cx, 0);
        EXPECT_EQ(read.b1, 0);
    }
    Calibration read;
    ProjectXmlElements::readCalibration(
        *parseFixture("<calibration><resolution width='6000' height='4000'/></calibration>").root,
        read);
    // Checks against a plain number, independent of the formula repeated in the table above: 50 *
    // sqrt(52000000 / 1872) is about 8333.333.
    EXPECT_NEAR(read.f, 8333.333, 0.001);
}

// The same record is reused for all three reads. In the last one the height must become 0, neither
// kept at 20 from the read before nor treated as an error.
TEST(ProjectXmlCalibration, SizeFromChildrenAndResolutionWins) {
    Calibration c;
    ProjectXmlElements::readCalibration(
        *parseFixture("<calibration><width>640</width><height>480</height></calibration>").root, c);
    EXPECT_EQ(c.width, 640u);
    EXPECT_EQ(c.height, 480u);
    ProjectXmlElements::readCalibration(
        *parseFixture("<calibration><width>640</width><height>480</height>"
                      "<resolution width='10' height='20'/></calibration>")
             .root,
        c);
    EXPECT_EQ(c.width, 10u);
    EXPECT_EQ(c.height, 20u);
    ProjectXmlElements::readCalibration(
        *parseFixture("<calibration><resolution width='10'/></calibration>").root, c);
    EXPECT_EQ(c.width, 10u);
    EXPECT_EQ(c.height, 0u);
}

// Traces bad text through the conversion of the fx form. The unreadable fx counts as 0, so b1 = 0
// - 12. The blank cx also gives 0, and since the unreadable width is 0 too, subtracting half of it
// changes nothing.
TEST(ProjectXmlCalibration, TextThatIsNoNumberReadsAsZero) {
    Calibration c;
    ProjectXmlElements::readCalibration(
        *parseFixture("<calibration><resolution width='abc' height='100'/><fy>12</fy>"
                      "<fx>twelve</fx><k1>x1</k1><cx>  </cx></calibration>")
             .root,
        c);
    EXPECT_EQ(c.width, 0u);
    EXPECT_EQ(c.f, 12);
    EXPECT_EQ(c.b1, -12);  // a missing or empty fx counts as 0
    EXPECT_EQ(c.k1, 0);
    EXPECT_EQ(c.cx, 0);
    EXPECT_EQ(c.cy, -50);  // absent: the absolute row 0, 50 above the centre
}

TEST(ProjectXmlCalibration, TypeWordsCoverEveryTypeOnce) {
    for (int t = 0; t <= 7; ++t) {
        const auto type = static_cast<Calibration::Type>(t);
        const std::string word = ProjectXmlElements::typeWord(type);
        ASSERT_FALSE(word.empty()) << t;
        Calibration::Type back = Calibration::frame;
        ASSERT_TRUE(ProjectXmlElements::typeFromWord(word, back));
        EXPECT_EQ(back, type);
    }
    // 8 is the first value past the table; its empty word makes writeCalibration leave the
    // attribute out.
    EXPECT_EQ(ProjectXmlElements::typeWord(static_cast<Calibration::Type>(8)), "");
    Calibration::Type untouched = Calibration::spherical;
    // Words are case-sensitive, and a failed lookup must not touch the output.
    EXPECT_FALSE(ProjectXmlElements::typeFromWord("Frame", untouched));
    EXPECT_EQ(untouched, Calibration::spherical);
    // The words files have always used.
    EXPECT_EQ(ProjectXmlElements::typeWord(Calibration::frame), "frame");
    EXPECT_EQ(ProjectXmlElements::typeWord(Calibration::fisheye), "fisheye");
    EXPECT_EQ(ProjectXmlElements::typeWord(Calibration::transverse_cylindrical),
              "transverse_cylindrical");
}

// Fills the record with values that the texts in these tests cannot produce: 99 is no parameter
// id. A caller can thus tell a record left alone from one that was emptied or partly filled.
CalibrationCovariance readCovarianceText(const std::string& xml, bool* ok) {
    CalibrationCovariance covariance;
    covariance.parameters = {99};
    covariance.matrix = {-1};
    *ok = ProjectXmlElements::readCovariance(*parseFixture(xml).root, covariance);
    return covariance;
}

TEST(ProjectXmlCovariance, RoundTripKeepsParametersAndCoefficients) {
    CalibrationCovariance c;
    c.parameters = {kParamF, kParamCx, kParamCy, kParamK1};
    // Four parameters need 4 * 4 = 16 coefficients. Values such as 1/7 and -2/7 have no finite
    // binary or decimal form, so the exact comparison at the end shows that the text keeps full
    // precision.
    for (int i = 0; i < 16; ++i) {
        c.matrix.push_back(std::pow(-1.0, i) * (i + 1) / 7.0);
    }
    XMLDocument doc("plane");
    ProjectXmlElements::writeCovariance(*doc.root, c);
    const XMLDocument back = reparse(doc);
    const auto element = back.root->findChild("covariance");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->findChild("params")->text, "f cx cy k1");
    CalibrationCovariance read;
    ASSERT_TRUE(ProjectXmlElements::readCovariance(*element, read));
    EXPECT_EQ(read.parameters, c.parameters);
    EXPECT_EQ(read.matrix, c.matrix);
}

// The list is spelled out again here on purpose of comparison: ids are positions, so a name moved
// or inserted in the table would fail this test.
TEST(ProjectXmlCovariance, AllFifteenNamesMapBothWays) {
    const char* names[] = {"f",  "cx", "cy", "b1", "b2", "k1", "k2", "k3",
                           "k4", "p1", "p2", "p3", "p4", "s1", "s2"};
    for (std::uint32_t id = 0; id < 15; ++id) {
        EXPECT_EQ(ProjectXmlElements::parameterName(id), names[id]);
        std::uint32_t back = 99;
        ASSERT_TRUE(ProjectXmlElements::parameterFromName(names[id], back));
        EXPECT_EQ(back, id);
    }
    EXPECT_EQ(ProjectXmlElements::parameterName(15), "");
}

// The parent must stay without children, not gain an empty covariance element.
TEST(ProjectXmlCovariance, EmptyParameterListWritesNothing) {
    XMLDocument doc("plane");
    ProjectXmlElements::writeCovariance(*doc.root, CalibrationCovariance{});
    EXPECT_EQ(doc.root->childCount(), 0u);
}

TEST(ProjectXmlCovariance, DamagedElementsFailAndLeaveTheRecord) {
    struct Case {
        const char* xml;
        bool ok;
    };
    // "fx" is a calibration element but no parameter name, and "F" has the wrong case. In "1 2 x 3
    // 4" reading stops at the x, leaving two of the four values needed. Blank params with blank
    // coeffs form a valid matrix of size zero.
    const Case cases[] = {
        {"<covariance><params>f cx</params><coeffs>1 2 3 4</coeffs></covariance>", true},
        {"<covariance><params>f fx</params><coeffs>1 2 3 4</coeffs></covariance>", false},
        {"<covariance><params>F</params><coeffs>1</coeffs></covariance>", false},
        {"<covariance><coeffs>1</coeffs></covariance>", false},
        {"<covariance><params>f</params></covariance>", false},
        // The coefficients must fill the square matrix over the parameters.
        {"<covariance><params>f cx</params><coeffs>1 2 3</coeffs></covariance>", false},
        {"<covariance><params>f cx</params><coeffs>1 2 3 4 5</coeffs></covariance>", false},
        {"<covariance><params>f</params><coeffs>no number</coeffs></covariance>", false},
        {"<covariance><params>f cx</params><coeffs>1 2 x 3 4</coeffs></covariance>", false},
        {"<covariance><params> </params><coeffs></coeffs></covariance>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        bool ok = false;
        const CalibrationCovariance read = readCovarianceText(c.xml, &ok);
        EXPECT_EQ(ok, c.ok);
        // On failure both marker values must still be there, which shows that the names were not
        // stored before the coefficients had been checked.
        if (!ok) {
            EXPECT_EQ(read.parameters, std::vector<std::uint32_t>{99});
            EXPECT_EQ(read.matrix, std::vector<double>{-1});
        }
    }
}

}  // namespace project_xml_calibration_test

}  // namespace orb
