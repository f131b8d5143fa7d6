// The script calls the command rows name (commands/framework/command_rows.h) are methods of the
// Orbisculp module's types, so that the row a developer reads to learn how a menu entry's work is
// done from a script points at a call that exists.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "commands/framework/command_rows.h"
#include "scripting/host/testing/host_session.h"

namespace orb {
namespace script_calls_test {

// "Type.method" of every row, split at spaces.
std::set<std::string> namedCalls() {
    std::set<std::string> calls;
    for (const CommandRow& row : commandRows()) {
        if (row.python == nullptr) {
            continue;
        }
        std::istringstream words(row.python);
        for (std::string call; words >> call;) {
            calls.insert(call);
        }
    }
    return calls;
}

TEST(ScriptCalls, EveryCallARowNamesIsAMethodOfTheModule) {
    const std::set<std::string> calls = namedCalls();
    ASSERT_GT(calls.size(), 40u);
    for (const std::string& call : calls) {
        const std::size_t dot = call.find('.');
        ASSERT_NE(dot, std::string::npos) << call;
        const std::string expression = "callable(getattr(__import__('Orbisculp')." +
                                       call.substr(0, dot) + ", '" + call.substr(dot + 1) +
                                       "', None))";
        EXPECT_EQ(testing::mainRepr(expression), "True") << call;
    }
    // The check itself tells a missing method.
    EXPECT_EQ(testing::mainRepr("callable(getattr(__import__('Orbisculp').Chunk, "
                                "'exportNothing', None))"),
              "False");
}

}  // namespace script_calls_test
}  // namespace orb
