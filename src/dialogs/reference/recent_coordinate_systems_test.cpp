/*
 * Checks the recent list, the eligibility rule and the lookup through their public functions. The
 * list tests also seed or read the settings key directly, which shows what is stored apart from
 * what reading returns. Each of them sets up the scoped settings before touching the key. Systems
 * of rarer kinds are searched for in the coordinate system tables, and the test that uses them
 * first asserts that they were found.
 */
#include "dialogs/reference/recent_coordinate_systems.h"

#include "crs/crs_tables.h"
#include "crs/projections.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

namespace orb {
namespace recent_coordinate_systems_test {

using testing::ScopedReferenceSettings;

// Opens the settings anew at each call, so it sees what the tested functions wrote through their
// own objects.
QStringList stored() {
    return QSettings().value("recentCRS").toStringList();
}

// Converts a code the way adding does, because the list stores full WKT and a short code would not
// match it.
QString wktOf(const char* text) {
    return QString::fromUtf8(CoordinateSystem(std::string(text)).wkt());
}

// A geographic system whose datum cannot be transformed to WGS 84's.
CoordinateSystem untransformableGeographic() {
    const CoordinateSystem wgs84("EPSG::4326");
    for (const auto& system : listCoordinateSystems()) {
        if (system.isGeographic() && system.isHorizontal() &&
            !isDatumTransformSupported(system.datum(), wgs84.datum())) {
            return system;
        }
    }
    // Kind none tells the caller that the tables hold no such system.
    return {};
}

CoordinateSystem firstOfKind(CoordinateSystem::Kind kind) {
    for (const auto& system : listCoordinateSystems()) {
        if (system.kind == kind) {
            return system;
        }
    }
    return {};
}

TEST(RecentCoordinateSystems, AddMovesToFrontAndKeepsFive) {
    ScopedReferenceSettings settings;
    const char* codes[] = {"EPSG::4326", "EPSG::32633", "EPSG::32634",
                           "EPSG::3857", "EPSG::4258",  "EPSG::32632"};
    // Adds the first five codes only; the sixth is kept for the overflow step. Each goes to the
    // front, so the list ends up reversed: 4258, 3857, 32634, 32633, 4326.
    for (int i = 0; i < 5; ++i) {
        addRecentCoordinateSystem(CoordinateSystem(std::string(codes[i])));
    }
    ASSERT_EQ(stored().size(), 5);
    EXPECT_EQ(stored().front(), wktOf("EPSG::4258"));
    // Adding one already listed moves it, the length stays.
    addRecentCoordinateSystem(CoordinateSystem("EPSG::32633"));
    // The order is now 32633, 4258, 3857, 32634, 4326: the moved entry left its fourth place and
    // the others kept their order.
    ASSERT_EQ(stored().size(), 5);
    EXPECT_EQ(stored().front(), wktOf("EPSG::32633"));
    EXPECT_EQ(stored().count(wktOf("EPSG::32633")), 1);
    // A sixth distinct one drops the oldest, the last.
    const QString oldest = stored().back();
    // The first code added was not added again, so it is still last and is the one to be dropped.
    EXPECT_EQ(oldest, wktOf("EPSG::4326"));
    addRecentCoordinateSystem(CoordinateSystem(std::string(codes[5])));
    EXPECT_EQ(stored().size(), kMaxRecentCoordinateSystems);
    EXPECT_FALSE(stored().contains(oldest));
    EXPECT_EQ(stored().front(), wktOf("EPSG::32632"));
}

TEST(RecentCoordinateSystems, KindNoneChangesNothingAndRemovalComparesTexts) {
    ScopedReferenceSettings settings;
    // One entry is a short code and the other a WKT text, so the removals below can tell text
    // comparison from system equality.
    QSettings().setValue("recentCRS", QStringList{"EPSG::4326", wktOf("EPSG::32633")});
    addRecentCoordinateSystem(CoordinateSystem());
    removeRecentCoordinateSystem(CoordinateSystem());
    EXPECT_EQ(stored().size(), 2);
    // The entry stored as "EPSG::4326" is not the WKT text, so it stays.
    removeRecentCoordinateSystem(CoordinateSystem("EPSG::4326"));
    EXPECT_EQ(stored(), (QStringList{"EPSG::4326", wktOf("EPSG::32633")}));
    // This entry was stored as WKT, so the texts match and it goes.
    removeRecentCoordinateSystem(CoordinateSystem("EPSG::32633"));
    EXPECT_EQ(stored(), QStringList{"EPSG::4326"});
}

TEST(RecentCoordinateSystems, ReadingKeepsOrderSkipsUnreadableAndFiltersByKind) {
    ScopedReferenceSettings settings;
    // Written straight to the store, since adding would neither accept the unreadable text nor
    // keep the duplicate.
    QSettings().setValue("recentCRS", QStringList{"EPSG::32633", "not a system", "LOCAL",
                                                  "EPSG::4326", "EPSG::32633"});
    // With mask 0 and no reference, only validity and the vertical rule filter the entries.
    const auto all = readRecentCoordinateSystems(CoordinateSystem(), 0);
    ASSERT_EQ(all.size(), 4u);  // duplicates kept, the unreadable entry skipped
    EXPECT_EQ(all[0].system.authority(), "EPSG::32633");
    EXPECT_TRUE(all[1].system.isLocal());
    EXPECT_EQ(all[2].system.authority(), "EPSG::4326");
    EXPECT_FALSE(all[0].selected);
    EXPECT_EQ(stored().size(), 5);  // the store keeps what it could not read
    // Both copies of 32633 are projected and pass; the local and the geographic entry lack bit 4.
    const auto projected = readRecentCoordinateSystems(CoordinateSystem(), kProjectedKind);
    EXPECT_EQ(projected.size(), 2u);
}

TEST(CoordinateSystemEligibility, FollowsKindMaskAndDatum) {
    const CoordinateSystem none;
    const CoordinateSystem wgs84("EPSG::4326");
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem local("LOCAL");
    const CoordinateSystem vertical = firstOfKind(CoordinateSystem::Vertical);
    const CoordinateSystem compound = firstOfKind(CoordinateSystem::Compound);
    const CoordinateSystem foreign = untransformableGeographic();
    // A failed search would yield kind none, which is refused as well, so the rows expecting a
    // refusal would pass without testing their rule.
    ASSERT_TRUE(vertical.isValid());
    ASSERT_TRUE(compound.isValid());
    ASSERT_TRUE(foreign.isValid()) << "no geographic system without a datum transform";
    // The systems are held by reference, so they must outlive the table; all are locals declared
    // above it. The masks are sums of the kind bits: 7 is 1 + 2 + 4, 6 leaves out local, 5
    // geographic and 3 projected.
    struct Case {
        const char* what;
        const CoordinateSystem& system;
        const CoordinateSystem& reference;
        int mask;
        bool allowed;
    } cases[] = {
        {"kind none", none, none, 0, false},
        {"vertical, mask 0", vertical, none, 0, false},
        {"vertical, every bit", vertical, none, 7, false},
        {"local, mask 0", local, none, 0, true},
        {"local without bit 1", local, none, 6, false},
        {"local with bit 1", local, wgs84, 1, true},
        {"geographic without bit 2", wgs84, none, 5, false},
        {"geographic with bit 2", wgs84, none, 2, true},
        {"projected without bit 4", utm, none, 3, false},
        {"projected with bit 4", utm, wgs84, 4, true},
        {"compound, mask 0", compound, none, 0, true},
        {"foreign datum, no reference", foreign, none, 0, true},
        {"foreign datum, WGS 84 reference", foreign, wgs84, 0, false},
        {"local, foreign reference", local, foreign, 0, true},
    };
    // The row's text is printed on failure, since the line number is the same for every row.
    for (const auto& c : cases) {
        EXPECT_EQ(isCoordinateSystemAllowed(c.system, c.reference, c.mask), c.allowed) << c.what;
    }
}

TEST(CoordinateSystemLookup, FindsTheFirstEqualEntry) {
    // The same system stands at 0 and 2 with kind none between them, so returning the last match
    // or skipping invalid entries would show.
    std::vector<CoordinateSystemEntry> entries{{CoordinateSystem("EPSG::4326"), false},
                                               {CoordinateSystem(), false},
                                               {CoordinateSystem("EPSG::4326"), false}};
    EXPECT_EQ(findCoordinateSystem(entries, CoordinateSystem("EPSG::4326")), 0);
    EXPECT_EQ(findCoordinateSystem(entries, CoordinateSystem()), 1);  // none equals none
    EXPECT_EQ(findCoordinateSystem(entries, CoordinateSystem("EPSG::32633")), -1);
}

}  // namespace recent_coordinate_systems_test
}  // namespace orb
