/*
 * Checks CoordinateSystem as a value: defaults, copying, moving, equality and the accessors that
 * depend on kind. The visit functions walk the members once for two visitors: Filler writes values
 * and Dumper prints them, so filled() and dump() give whole-value snapshots that do not lean on
 * operator==. The equality tests mostly start from mercator(), change some details and check
 * whether the result still compares equal.
 */
#include "crs/coordinate_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace orb {
namespace coordinate_system_test {

// Visits every member of the value in declaration order, so that tests can fill and compare
// whole values without relying on the type's own equality (which ignores some fields).
template <class R, class V>
void visitUnit(R& u, V& v) {
    // R is deduced as const when dump() passes a const value, so one walk serves both reading and
    // writing.
    v(u.name), v(u.factor), v(u.authority), v(u.index);
}

template <class R, class V>
void visitDatum(R& d, V& v) {
    v(d.name);
    v(d.spheroid.name), v(d.spheroid.semiMajorAxis), v(d.spheroid.inverseFlattening);
    v(d.spheroid.authority), v(d.spheroid.index);
    v(d.primeMeridian.name), v(d.primeMeridian.longitude), v(d.primeMeridian.authority);
    v(d.primeMeridian.index);
    v(d.hasTowgs84);
    // Visited whatever hasTowgs84 says, so a dump shows these values even where equality ignores
    // them.
    for (auto& t : d.towgs84) {
        v(t);
    }
    v(d.authority), v(d.index);
}

template <class R, class V>
void visitAll(R& cs, V& v) {
    // A member added to CoordinateSystem needs a stop in this walk too; without one, the copy and
    // move tests would not notice its loss.
    v(cs.kind);
    auto& l = cs.local;
    v(l.name), v(l.datum.name), v(l.datum.authority), v(l.datum.index);
    visitUnit(l.unit, v);
    v(l.authority), v(l.index);
    auto& h = cs.horizontal;
    v(h.name);
    v(h.geographic.name);
    visitDatum(h.geographic.datum, v);
    visitUnit(h.geographic.angularUnit, v);
    v(h.geographic.authority), v(h.geographic.index);
    visitUnit(h.unit, v);
    v(h.authority), v(h.index), v(h.method);
    // parameter(i) gives a pointer that is null outside the slots, so the bound is what makes the
    // dereference valid.
    for (int i = 0; i < ProjectedCs::kParameterCount; ++i) {
        v(*h.parameter(i));
    }
    auto& vt = cs.vertical;
    v(vt.name), v(vt.datum.name), v(vt.datum.authority), v(vt.datum.index);
    v(vt.datum.geoidIndex);
    visitUnit(vt.unit, v);
    v(vt.authority), v(vt.index);
    v(cs.compoundName), v(cs.compoundIndex), v(cs.compoundAuthority), v(cs.custom);
}

// Gives every member a distinct value; strings are long enough to live on the heap.
struct Filler {
    std::string prefix;
    // One counter runs over numbers and strings alike, so a value tells its position in the walk:
    // kind comes first and gets 100 + 1 = 101, then local.name ends in number 2.
    int counter = 0;
    void operator()(std::string& s) {
        s = prefix + " string member number " + std::to_string(++counter);
    }
    void operator()(double& d) { d = 1000.5 + ++counter; }
    void operator()(std::int32_t& i) { i = 100 + ++counter; }
    // Leaves the counter alone; true at least differs from the default of false.
    void operator()(bool& b) { b = true; }
};

// The bar after each value keeps neighbours apart: 1 then 23 prints differently from 12 then 3.
// Doubles use the stream's default six significant digits, which is enough for filler values such
// as 1003.5.
struct Dumper {
    std::ostringstream out;
    bool numbers = true, strings = true;
    void operator()(const std::string& s) {
        if (strings) {
            out << s << '|';
        }
    }
    // Bools count as numbers here. A string goes to the plain overload above, which wins over the
    // template on an equal match.
    template <class T>
    void operator()(const T& value) {
        if (numbers) {
            out << value << '|';
        }
    }
};

std::string dump(const CoordinateSystem& cs, bool numbers = true, bool strings = true) {
    Dumper d;
    d.numbers = numbers;
    d.strings = strings;
    visitAll(cs, d);
    return d.out.str();
}

// The counter restarts on each call, so two prefixes give different strings but the same numbers
// and flags.
CoordinateSystem filled(const std::string& prefix) {
    CoordinateSystem cs;
    Filler f{prefix};
    visitAll(cs, f);
    // Replaces the counter value that the filler left in kind.
    cs.kind = CoordinateSystem::Compound;
    return cs;
}

// A projected Mercator (variant A) system without authorities.
CoordinateSystem mercator() {
    CoordinateSystem cs;
    cs.kind = CoordinateSystem::Horizontal;
    ProjectedCs& h = cs.horizontal;
    h.name = "Mercator test";
    h.method = static_cast<int>(ProjectionMethod::MercatorA);
    h.geographic.name = "geo";
    h.geographic.datum.name = "datum";
    h.geographic.datum.spheroid.name = "sph";
    h.geographic.datum.spheroid.semiMajorAxis = 6378137;
    h.geographic.datum.spheroid.inverseFlattening = 298.257223563;
    h.geographic.angularUnit.name = "degree";
    h.geographic.angularUnit.factor = 0.017453292519943295;
    h.unit.name = "metre";
    h.unit.factor = 1;
    h.scaleFactor = 1;
    h.centralMeridian = 10;
    h.falseEasting = 500;
    return cs;
}

TEST(CoordinateSystem, DefaultValueIsAnEmptyNoneSystem) {
    const CoordinateSystem cs;
    EXPECT_EQ(cs.kind, CoordinateSystem::None);
    EXPECT_FALSE(cs.isValid());
    EXPECT_FALSE(cs.isKnown());
    EXPECT_TRUE(cs.name().empty());
    EXPECT_TRUE(cs.authority().empty());
    EXPECT_EQ(cs.unit().factor, 0.0);
    // Indices start at -1 because 0 is a usable index, as the isKnown test below shows.
    EXPECT_EQ(cs.unit().index, -1);
    EXPECT_EQ(cs.horizontal.method, 0);
    EXPECT_EQ(cs.horizontal.geographic.datum.index, -1);
    EXPECT_EQ(cs.horizontal.geographic.datum.spheroid.index, -1);
    EXPECT_EQ(cs.vertical.datum.geoidIndex, -1);
    EXPECT_EQ(cs.compoundIndex, -1);
    EXPECT_FALSE(cs.custom);
    EXPECT_FALSE(cs.horizontal.geographic.datum.hasTowgs84);
    for (int i = 0; i < ProjectedCs::kParameterCount; ++i) {
        EXPECT_EQ(*cs.horizontal.parameter(i), 0.0);
    }
    EXPECT_EQ(cs.horizontal.parameter(9), nullptr);
    EXPECT_EQ(cs.horizontal.parameter(-1), nullptr);
    EXPECT_TRUE(cs == CoordinateSystem());
}

TEST(CoordinateSystem, CopyKeepsEveryPartAndIsIndependent) {
    CoordinateSystem src = filled("source");
    const std::string before = dump(src);
    CoordinateSystem copy(src);
    EXPECT_EQ(dump(copy), before);
    // Writes into the existing buffer without reallocating, so storage shared with src would show
    // up in its dump.
    copy.horizontal.geographic.datum.name[0] = '#';
    copy.vertical.unit.factor = -1;
    EXPECT_EQ(dump(src), before);
    CoordinateSystem assigned;
    assigned = src;
    EXPECT_EQ(dump(assigned), before);
}

TEST(CoordinateSystem, MoveAssignmentExchangesStringsAndCopiesNumbers) {
    CoordinateSystem target = filled("target");
    CoordinateSystem source = filled("source");
    // filled() gave both systems the same numbers. Without these changes the numeric checks below
    // would pass even if no number were copied.
    source.kind = CoordinateSystem::Horizontal;
    source.horizontal.rectifiedGridAngle = 42.25;
    source.custom = false;
    // Passing false for numbers leaves the strings alone in the dump; true, false does the
    // reverse.
    const std::string targetStrings = dump(target, false), sourceStrings = dump(source, false);
    const std::string sourceNumbers = dump(source, true, false);
    // Has to be read before the move. The check needs a heap-held name: a short string lives
    // inside its object, so its address could not pass to target.
    const char* sourceDatumBuffer = source.horizontal.geographic.datum.name.data();

    target = std::move(source);

    EXPECT_EQ(dump(target, false), sourceStrings);
    EXPECT_EQ(dump(target, true, false), sourceNumbers);
    // The source is a complete record holding the target's former strings and its own numbers.
    EXPECT_EQ(dump(source, false), targetStrings);
    EXPECT_EQ(dump(source, true, false), sourceNumbers);
    // The string buffers changed hands: nothing was copied.
    EXPECT_EQ(target.horizontal.geographic.datum.name.data(), sourceDatumBuffer);
    EXPECT_EQ(target.horizontal.rectifiedGridAngle, 42.25);
}

TEST(CoordinateSystem, SelfMoveAssignmentKeepsTheValue) {
    CoordinateSystem cs = filled("self");
    const std::string before = dump(cs);
    CoordinateSystem& alias = cs;
    // An assignment that emptied its source after taking the strings would wipe cs here;
    // exchanging a string with itself leaves it whole.
    cs = std::move(alias);
    EXPECT_EQ(dump(cs), before);
}

TEST(CoordinateSystem, IsANoThrowMovableValueType) {
    static_assert(std::is_nothrow_move_assignable_v<CoordinateSystem>);
    // std::vector relies on this when it grows: a copyable type whose move may throw is copied
    // instead, strings included.
    static_assert(std::is_nothrow_move_constructible_v<CoordinateSystem>);
    static_assert(std::is_copy_constructible_v<CoordinateSystem>);
    CoordinateSystem src = filled("moved");
    const std::string before = dump(src);
    CoordinateSystem moved(std::move(src));
    EXPECT_EQ(dump(moved), before);
}

TEST(CoordinateSystem, KindTestsAndAccessorsFollowTheKind) {
    CoordinateSystem cs = filled("k");
    struct Case {
        std::int32_t kind;
        bool geographic, projected;
        std::string name, authority;
        std::int32_t unitIndex;
    };
    // Stored for all four rows, yet projectionMethod() must answer 0 for Local and Vertical, which
    // have no projection.
    cs.horizontal.method = 7;
    // The filler made the strings and indices of the parts differ, so reading the wrong part
    // fails. A compound takes its name and authority from its own fields but its unit from the
    // horizontal part.
    const Case cases[] = {
        {CoordinateSystem::Local, false, false, cs.local.name, cs.local.authority,
         cs.local.unit.index},
        {CoordinateSystem::Horizontal, false, true, cs.horizontal.name, cs.horizontal.authority,
         cs.horizontal.unit.index},
        {CoordinateSystem::Vertical, false, false, cs.vertical.name, cs.vertical.authority,
         cs.vertical.unit.index},
        {CoordinateSystem::Compound, false, true, cs.compoundName, cs.compoundAuthority,
         cs.horizontal.unit.index},
    };
    for (const Case& c : cases) {
        cs.kind = c.kind;
        SCOPED_TRACE(c.kind);
        EXPECT_TRUE(cs.isValid());
        EXPECT_EQ(cs.isGeographic(), c.geographic);
        EXPECT_EQ(cs.isProjected(), c.projected);
        EXPECT_EQ(cs.projectionMethod(), c.projected ? 7 : 0);
        EXPECT_EQ(cs.name(), c.name);
        EXPECT_EQ(cs.authority(), c.authority);
        EXPECT_EQ(cs.unit().index, c.unitIndex);
        // Comparing addresses shows that datum() returns the horizontal part's own object, not a
        // copy, even for Local and Vertical.
        EXPECT_EQ(&cs.datum(), &cs.horizontal.geographic.datum);
    }
}

TEST(CoordinateSystem, IsKnownReadsTheOwnIndexOrTheCustomFlag) {
    CoordinateSystem cs;
    cs.kind = CoordinateSystem::Vertical;
    EXPECT_FALSE(cs.isKnown());
    cs.horizontal.index = 3;  // not the vertical record
    EXPECT_FALSE(cs.isKnown());
    // Index 0 counts as known, so a test for a non-zero or positive index would be wrong.
    cs.vertical.index = 0;
    EXPECT_TRUE(cs.isKnown());
    // Back to unknown, so that only the custom flag can make the next check pass.
    cs.vertical.index = -1;
    cs.custom = true;
    EXPECT_TRUE(cs.isKnown());
    cs.kind = CoordinateSystem::None;
    EXPECT_TRUE(cs.isKnown());  // custom counts whatever the kind
}

TEST(CoordinateSystem, AuthorityAloneDecidesEquality) {
    CoordinateSystem a = mercator(), b = mercator();
    a.horizontal.authority = b.horizontal.authority = "EPSG::3395";
    b.horizontal.name = "something else";
    b.horizontal.falseEasting = 1;
    // Equal, non-empty authorities settle it, although the names differ and the false eastings are
    // 500 and 1.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    b.horizontal.authority.clear();
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    b.horizontal.authority = "EPSG::3396";
    EXPECT_TRUE(a != b);
}

TEST(CoordinateSystem, RecordsWithoutAuthorityCompareTheirMembersExactly) {
    const CoordinateSystem base = mercator();
    EXPECT_TRUE(base == mercator());
    struct Case {
        const char* what;
        void (*change)(CoordinateSystem&);
        bool equal;
    };
    // Members without meaning in the base state are skipped: Mercator variant A does not use
    // standardParallel2, towgs84 counts only with hasTowgs84 set, and a Horizontal system has no
    // vertical part. The custom flag is skipped too. Compared numbers get no tolerance: 501
    // against 500 is unequal.
    const Case cases[] = {
        {"false easting", [](CoordinateSystem& c) { c.horizontal.falseEasting += 1; }, false},
        {"scale factor", [](CoordinateSystem& c) { c.horizontal.scaleFactor = 0.9996; }, false},
        {"unused slot", [](CoordinateSystem& c) { c.horizontal.standardParallel2 = 5; }, true},
        {"unit factor", [](CoordinateSystem& c) { c.horizontal.unit.factor = 0.3048; }, false},
        {"spheroid", [](CoordinateSystem& c) { c.datum().spheroid.inverseFlattening = 300; },
         false},
        {"towgs84 when absent", [](CoordinateSystem& c) { c.datum().towgs84[0] = 5; }, true},
        {"towgs84 when present", [](CoordinateSystem& c) { c.datum().hasTowgs84 = true; }, false},
        {"index", [](CoordinateSystem& c) { c.horizontal.index = 4; }, false},
        {"nan", [](CoordinateSystem& c) { c.horizontal.centralMeridian = std::nan(""); }, false},
        {"geoid index", [](CoordinateSystem& c) { c.vertical.datum.geoidIndex = 3; }, true},
        {"custom", [](CoordinateSystem& c) { c.custom = true; }, true},
        {"method", [](CoordinateSystem& c) { c.horizontal.method = 7; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps the changes from adding up.
        CoordinateSystem changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal) << c.what;
        EXPECT_EQ(base == changed, c.equal) << c.what;
    }
}

TEST(CoordinateSystem, NanMakesASystemUnequalToItsOwnCopy) {
    CoordinateSystem cs = mercator();
    cs.horizontal.falseNorthing = std::numeric_limits<double>::quiet_NaN();
    const CoordinateSystem copy = cs;
    EXPECT_FALSE(cs == copy);
    // Equality must not take a shortcut on equal addresses. As a result, a search by operator==
    // cannot find a system with a NaN in a compared member.
    EXPECT_FALSE(cs == cs);
}

TEST(CoordinateSystem, CompoundEqualityIgnoresTheGeoidSlot) {
    CoordinateSystem cs = mercator();
    cs.kind = CoordinateSystem::Compound;
    cs.compoundName = "c";
    cs.vertical.name = "height";
    cs.vertical.datum.name = "geoid";
    CoordinateSystem other = cs;
    // Left out of the comparison although the rest of the vertical datum counts, as the changed
    // name shows next.
    other.vertical.datum.geoidIndex = 2;
    EXPECT_TRUE(cs == other);
    other.vertical.datum.name = "other geoid";
    EXPECT_FALSE(cs == other);
    // The datum names still differ at this point; the shared compound authority overrides that.
    cs.compoundAuthority = other.compoundAuthority = "EPSG::3901";
    EXPECT_TRUE(cs == other);
}

TEST(CoordinateSystem, RemoveVerticalKeepsThePartButEqualsThePlainHorizontalSystem) {
    CoordinateSystem compound = mercator();
    compound.kind = CoordinateSystem::Compound;
    compound.vertical.name = "kept";
    // Changes kind and leaves the vertical data in place. Equality with a plain system then holds
    // because a Horizontal comparison does not look at the vertical part.
    compound.removeVertical();
    EXPECT_EQ(compound.kind, CoordinateSystem::Horizontal);
    EXPECT_EQ(compound.vertical.name, "kept");
    EXPECT_TRUE(compound == mercator());
    CoordinateSystem local;
    local.kind = CoordinateSystem::Local;
    local.removeVertical();
    EXPECT_EQ(local.kind, CoordinateSystem::Local);
}

TEST(CoordinateSystem, MakeGeographicKeepsKindAndParameters) {
    CoordinateSystem cs = mercator();
    cs.kind = CoordinateSystem::Compound;
    cs.horizontal.geographic.authority = "EPSG::4326";
    cs.horizontal.geographic.index = 233;
    // Lifts the name, authority, index and angular unit of the geographic part into horizontal and
    // sets method to 0. The name thus turns from "Mercator test" into "geo".
    cs.makeGeographic();
    EXPECT_EQ(cs.kind, CoordinateSystem::Compound);
    EXPECT_TRUE(cs.isGeographic());
    EXPECT_EQ(cs.horizontal.method, 0);
    EXPECT_EQ(cs.horizontal.name, "geo");
    EXPECT_EQ(cs.horizontal.authority, "EPSG::4326");
    EXPECT_EQ(cs.horizontal.index, 233);
    EXPECT_EQ(cs.horizontal.unit.name, "degree");
    EXPECT_EQ(cs.horizontal.unit.factor, 0.017453292519943295);
    // Projection parameters stay behind, so a falseEasting of 500 says nothing about whether the
    // system is projected; method decides that.
    EXPECT_EQ(cs.horizontal.falseEasting, 500);

    CoordinateSystem local;
    local.kind = CoordinateSystem::Local;
    // Must survive the call, which leaves a Local system's horizontal part alone.
    local.horizontal.method = 4;
    local.makeGeographic();
    EXPECT_EQ(local.horizontal.method, 4);
}

TEST(CoordinateSystem, DatumHasSpheroidWhenEitherValueIsNonZero) {
    Datum d;
    EXPECT_FALSE(d.hasSpheroid());
    d.spheroid.inverseFlattening = 298;
    EXPECT_TRUE(d.hasSpheroid());
    d.spheroid.inverseFlattening = 0;
    // NaN compares unequal to 0 and so counts as present; a test for greater than 0 would miss it.
    d.spheroid.semiMajorAxis = std::nan("");
    EXPECT_TRUE(d.hasSpheroid());
}

TEST(CoordinateSystem, EpsgMethodCodesCoverTheTwentyMethods) {
    // Methods run from 1 to 20. Zero and numbers beyond either end give 0, which therefore means
    // that there is no code.
    EXPECT_EQ(epsgMethodCode(0), 0);
    EXPECT_EQ(epsgMethodCode(21), 0);
    EXPECT_EQ(epsgMethodCode(-3), 0);
    EXPECT_EQ(epsgMethodCode(1), 1024);
    EXPECT_EQ(epsgMethodCode(6), 1044);
    EXPECT_EQ(epsgMethodCode(10), 9807);
    EXPECT_EQ(epsgMethodCode(15), 9815);
    EXPECT_EQ(epsgMethodCode(20), 9830);
}

}  // namespace coordinate_system_test

}  // namespace orb
