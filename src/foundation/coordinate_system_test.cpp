/*
 * Checks the value semantics of the coordinate system record: defaults, copies, move assignment,
 * self-move and the no-throw guarantees. One set of visit functions walks a record and hands each
 * member to a small function object, which either fills it or turns it into text. The tests then
 * compare those texts before and after an operation. A member that the visit functions leave out
 * is neither filled nor compared, so they have to grow with the record.
 */
#include "foundation/coordinate_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// Visits every member of the record in declaration order, so that tests can fill and compare
// whole records without relying on any comparison of the type itself.
template <class R, class V>
void visitUnit(R& u, V& v) {
    // R is deduced as const or non-const from the argument, so the same walk serves for filling
    // and for reading. The visitor is taken by reference because it gathers its result in its own
    // members.
    v(u.name), v(u.factor), v(u.authority), v(u.index);
}

template <class R, class V>
void visitDatum(R& d, V& v) {
    v(d.name), v(d.spheroidName), v(d.semiMajorAxis), v(d.inverseFlattening);
    v(d.spheroidAuthority), v(d.spheroidCode), v(d.primeMeridianName);
    v(d.primeMeridianLongitude), v(d.primeMeridianAuthority), v(d.primeMeridianCode);
    v(d.hasTowgs84);
    for (auto& t : d.towgs84)
        v(t);
    v(d.authority), v(d.code);
}

// The text of a dump depends on this order, and so do the values that Filler hands out. The count
// of 28 strings expected of a default record also comes from this walk.
template <class R, class V>
void visitAll(R& cs, V& v) {
    v(cs.kind);
    auto& l = cs.local;
    v(l.name), v(l.datumName), v(l.datumAuthority), v(l.datumCode);
    visitUnit(l.unit, v);
    v(l.authority), v(l.code);
    auto& h = cs.horizontal;
    v(h.name);
    v(h.geographic.name);
    visitDatum(h.geographic.datum, v);
    visitUnit(h.geographic.angularUnit, v);
    v(h.geographic.authority), v(h.geographic.code);
    visitUnit(h.linearUnit, v);
    v(h.authority), v(h.code), v(h.method);
    for (auto& p : h.parameters)
        v(p);
    auto& vt = cs.vertical;
    v(vt.name), v(vt.verticalDatumName), v(vt.verticalDatumAuthority), v(vt.verticalDatumCode);
    v(vt.geoidIndex);
    visitUnit(vt.unit, v);
    v(vt.authority), v(vt.code);
    v(cs.compoundName), v(cs.compoundCode), v(cs.compoundAuthority), v(cs.custom);
}

// Gives every member a distinct value; strings are long enough to live on the heap.
struct Filler {
    std::string prefix;
    // Shared by strings and numbers, so that two mixed-up members show. The walk starts with kind,
    // which gets 101; local.name then ends in "number 2", local.datumCode becomes 105 and
    // local.unit.factor becomes 1007.5.
    int counter = 0;
    void operator()(std::string& s) {
        s = prefix + " string member number " + std::to_string(++counter);
    }
    void operator()(double& d) { d = 1000.5 + ++counter; }
    void operator()(std::int32_t& i) { i = 100 + ++counter; }
    // Flags can't be numbered; true at least differs from their default, and the counter stays
    // where it is.
    void operator()(bool& b) { b = true; }
};

// Writes every member into one text. The bar after each value keeps neighbours apart, so 1
// followed by 23 can't look like 12 followed by 3. The stream's default six significant digits are
// enough for values such as 1007.5.
struct Dumper {
    std::ostringstream out;
    template <class T>
    void operator()(const T& value) {
        out << value << '|';
    }
};

std::string dump(const CoordinateSystem& cs) {
    Dumper d;
    visitAll(cs, d);
    return d.out.str();
}

// Keeps the strings and ignores the rest: for a std::string the plain overload is preferred to the
// template, which takes the other types.
struct StringCollector {
    std::string all;
    int strings = 0;
    void operator()(const std::string& s) { all += s + '|', ++strings; }
    template <class T>
    void operator()(const T&) {}
};

// The counterpart of StringCollector, with the overloads' roles reversed. Move assignment swaps
// strings but copies numbers, so the two halves of a record have to be compared separately.
struct NumberDumper {
    std::ostringstream out;
    void operator()(const std::string&) {}
    template <class T>
    void operator()(const T& value) {
        out << value << '|';
    }
};

CoordinateSystem filled(const std::string& prefix) {
    CoordinateSystem cs;
    Filler f{prefix};
    visitAll(cs, f);
    // The filler has set kind to 101, which is no Kind value; Compound is the kind that uses both
    // the horizontal and the vertical part.
    cs.kind = CoordinateSystem::Compound;
    return cs;
}

std::string strings(const CoordinateSystem& cs) {
    StringCollector c;
    visitAll(cs, c);
    return c.all;
}

std::string numbers(const CoordinateSystem& cs) {
    NumberDumper d;
    visitAll(cs, d);
    return d.out.str();
}

}  // namespace

TEST(CoordinateSystem, DefaultRecordIsEmptyWithAbsentCodes) {
    const CoordinateSystem cs;
    EXPECT_EQ(cs.kind, CoordinateSystem::None);
    StringCollector c;
    visitAll(cs, c);
    EXPECT_EQ(c.strings, 28);
    // Nothing but the 28 separators means that every string is empty.
    EXPECT_EQ(c.all, std::string(28, '|'));
    EXPECT_EQ(cs.local.datumCode, -1);
    EXPECT_EQ(cs.local.unit.index, -1);
    EXPECT_EQ(cs.local.unit.factor, 0.0);
    EXPECT_EQ(cs.horizontal.geographic.datum.spheroidCode, -1);
    EXPECT_FALSE(cs.horizontal.geographic.datum.hasTowgs84);
    for (double t : cs.horizontal.geographic.datum.towgs84)
        EXPECT_EQ(t, 0.0);
    EXPECT_EQ(cs.horizontal.method, 0);
    for (double p : cs.horizontal.parameters)
        EXPECT_EQ(p, 0.0);
    EXPECT_EQ(cs.vertical.geoidIndex, -1);
    EXPECT_EQ(cs.vertical.code, -1);
    EXPECT_EQ(cs.compoundCode, -1);
    EXPECT_FALSE(cs.custom);
}

TEST(CoordinateSystem, DefaultRecordCopiesToAnEqualDefaultRecord) {
    const CoordinateSystem a;
    CoordinateSystem b(a);
    EXPECT_EQ(dump(b), dump(a));
    CoordinateSystem c = filled("x");
    // Assigning over a filled record shows that empty strings and default numbers really replace
    // what was there.
    c = a;
    EXPECT_EQ(dump(c), dump(a));
}

TEST(CoordinateSystem, CopyOfACompoundSystemKeepsEveryPartAndIsIndependent) {
    CoordinateSystem src = filled("source");
    const std::string before = dump(src);
    CoordinateSystem copy(src);
    EXPECT_EQ(dump(copy), before);
    EXPECT_EQ(copy.compoundName, src.compoundName);
    EXPECT_EQ(copy.horizontal.geographic.datum.name, src.horizontal.geographic.datum.name);
    EXPECT_EQ(copy.vertical.verticalDatumName, src.vertical.verticalDatumName);

    // Changes a character in place: if the two records shared a string buffer, the source's dump
    // would change too.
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
    // Filled records differ only in their strings, since the prefix doesn't affect the numbers.
    // These three changes make the source's numbers distinguishable from the target's.
    source.kind = CoordinateSystem::Horizontal;
    source.horizontal.parameters[8] = 42.25;
    source.custom = false;
    const std::string targetStrings = strings(target), sourceStrings = strings(source);
    const std::string sourceNumbers = numbers(source);
    // The filled strings are too long for the string's internal buffer, so a swap hands over the
    // heap pointer and the address can be compared after the move.
    const char* sourceDatumBuffer = source.horizontal.geographic.datum.name.data();

    target = std::move(source);

    EXPECT_EQ(strings(target), sourceStrings);
    EXPECT_EQ(numbers(target), sourceNumbers);
    // The source is a complete record holding the target's former strings and its own numbers.
    EXPECT_EQ(strings(source), targetStrings);
    EXPECT_EQ(numbers(source), sourceNumbers);
    // The string buffers changed hands: nothing was copied or allocated.
    EXPECT_EQ(target.horizontal.geographic.datum.name.data(), sourceDatumBuffer);
    EXPECT_EQ(target.kind, CoordinateSystem::Horizontal);
    EXPECT_EQ(target.horizontal.parameters[8], 42.25);
    EXPECT_FALSE(target.custom);
}

TEST(CoordinateSystem, SelfMoveAssignmentKeepsTheRecord) {
    CoordinateSystem cs = filled("self");
    const std::string before = dump(cs);
    // Going through a reference avoids the literal form cs = std::move(cs), which compilers may
    // warn about. Swapping a string with itself leaves it unchanged.
    CoordinateSystem& alias = cs;
    cs = std::move(alias);
    EXPECT_EQ(dump(cs), before);
}

TEST(CoordinateSystem, IsANoThrowMovableValueType) {
    // Standard containers depend on this: std::vector, for instance, moves its elements when it
    // grows only if their move constructor can't throw or they can't be copied.
    static_assert(std::is_nothrow_move_assignable_v<CoordinateSystem>);
    static_assert(std::is_nothrow_move_constructible_v<CoordinateSystem>);
    static_assert(std::is_copy_constructible_v<CoordinateSystem>);
    CoordinateSystem src = filled("moved");
    const std::string before = dump(src);
    // Only the new record is examined. The move constructor is the defaulted one and, unlike move
    // assignment, doesn't promise what strings the source is left with.
    CoordinateSystem moved(std::move(src));
    EXPECT_EQ(dump(moved), before);
}
