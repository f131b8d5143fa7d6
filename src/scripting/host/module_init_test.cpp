/*
 * Checks the finished module from the script's side: expressions and statements run in a started
 * interpreter host, and their repr, success or logged error is compared. The first test covers
 * values, names and the set of types, the second what scripts may do with enumeration types. Since
 * whatever cannot be added is left out without failing the import, a missing attribute would show
 * only in checks like these.
 */
#include "scripting/host/module_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/testing/log_capture.h"
#include "scripting/host/testing/host_session.h"

namespace orb {
namespace module_init_test {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::mainRepr;
using testing::startedHost;

TEST(ScriptingModule, EnumerationValuesAreOneObjectReachedThreeWays) {
    // Python reads the chain as "a is b and b is c", so a single True proves that all three paths
    // lead to the same object and not merely to equal ones.
    EXPECT_EQ(mainRepr("Orbisculp.HighAccuracy is Orbisculp.Accuracy.HighAccuracy is "
                       "Orbisculp.Accuracy.values['HighAccuracy']"),
              "True");
    struct Case {
        const char* expression;
        const char* repr;
    };
    // Results are compared as repr text, so strings carry their own quotes and floats a decimal
    // point: 1*3 + 2*4 gives "11.0". int() yields the number of a value, yet the value itself is
    // not equal to that number. The 68 is the count of types in the module's namespace whose
    // __module__ is Orbisculp, so adding or losing a type changes it.
    const Case cases[] = {
        {"int(Orbisculp.HighAccuracy)", "1"},
        {"Orbisculp.Vector((1, 2)) * Orbisculp.Vector((3, 4))", "11.0"},
        {"Orbisculp.Matrix.Diag((2, 2)).det()", "4.0"},
        {"Orbisculp.MetaData()", "{}"},
        {"int(Orbisculp.LowestQuality)", "16"},
        {"len(Orbisculp.FilterMode.values)", "4"},
        {"int(Orbisculp.FilterMode.values['NoFiltering'])", "3"},
        {"int(Orbisculp.CircularTarget)", "9"},
        {"int(Orbisculp.OrthophotoMapping)", "3"},
        {"Orbisculp.MosaicBlending", "Orbisculp.BlendingMode.MosaicBlending"},
        {"str(Orbisculp.HeightField)", "'Orbisculp.SurfaceType.HeightField'"},
        {"Orbisculp.Accuracy.__module__", "'Orbisculp'"},
        {"Orbisculp.HighAccuracy == 1", "False"},
        {"{Orbisculp.HighAccuracy: 'h'}[Orbisculp.HighAccuracy]", "'h'"},
        {"list(Orbisculp.Interpolation.values)",
         "['DisabledInterpolation', 'EnabledInterpolation', 'Extrapolated']"},
        {"Orbisculp.Accuracy.__doc__",
         "'Alignment accuracy in [HighestAccuracy, HighAccuracy, MediumAccuracy, LowAccuracy, "
         "LowestAccuracy]'"},
        {"Orbisculp.__doc__.splitlines()[0]",
         "'Orbisculp module provides access to the core processing functionality, including'"},
        {"[hasattr(Orbisculp, n) for n in ('Frame', 'Point', 'Folder')]", "[False, False, False]"},
        {"sum(isinstance(v, type) and v.__module__ == 'Orbisculp' for v in "
         "vars(Orbisculp).values())",
         "68"},
        {"[n for n in ('ChunkTransform', 'CirTransform', 'ConsolePane', 'CoordinateSystem', "
         "'NetworkClient', "
         "'NetworkTask', 'RasterTransform', 'Region', 'Utils', 'Viewpoint') if not "
         "isinstance(getattr(Orbisculp, n, "
         "None), type)]",
         "[]"},
        {"type(Orbisculp.utils) is Orbisculp.Utils", "True"},
        {"type(Orbisculp.app) is Orbisculp.Application", "True"},
    };
    for (const Case& c : cases) {
        // The expression is printed on failure because all cases share this line.
        EXPECT_EQ(mainRepr(c.expression), c.repr) << c.expression;
    }
}

TEST(ScriptingModule, EnumerationTypesCannotBeCalledButCanBeSubclassed) {
    PyInterpreter& host = startedHost();
    // Created before the scripts run, so that the traceback of the failing call is captured.
    LogCapture log;
    // runString gives false when the script raises, so the expected TypeError appears as a false
    // result plus text in the error log.
    EXPECT_FALSE(host.runString("Orbisculp.Accuracy()"));
    EXPECT_THAT(log.err(), HasSubstr("TypeError: cannot create 'Accuracy' instances"));
    EXPECT_FALSE(host.runString("Orbisculp.Accuracy(1)"));
    EXPECT_TRUE(host.runString("class MyQuality(Orbisculp.Quality):\n    pass\n"));
    // Values have no order: comparing them with < raises instead of comparing their numbers.
    EXPECT_FALSE(host.runString("Orbisculp.HighAccuracy < Orbisculp.LowAccuracy"));
}

}  // namespace module_init_test
}  // namespace orb
