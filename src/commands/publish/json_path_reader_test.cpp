/*
 * Pins down what the tolerant reader yields, for well-formed replies and for broken ones. A table
 * of texts is parsed and the whole resulting map compared, entry by entry; separate tests cover
 * lookup, refusal, quote removal, token cutting and deep nesting. Several expected values record
 * how the token walk behaves on unusual input rather than what a strict JSON parser would return.
 */
#include "commands/publish/json_path_reader.h"

#include <gtest/gtest.h>

namespace orb {
namespace json_path_reader_test {

struct Case {
    const char* what;
    QByteArray text;
    bool parsed;
    QList<std::pair<QByteArray, QByteArray>> entries;  // every entry, in map order
};

// In the array of objects, list goes on the stack and the first object stores list/id = 1; its
// closing brace then removes list, so the second object's id lands at the top level as 2. For a
// colon followed by a closing brace, the brace itself becomes the value. A string cut off by the
// end of the text keeps its opening quote, as unquoting needs both.
const Case kCases[] = {
    {"scalars",
     R"({"authToken": "abc", "userId": 42})",
     true,
     {{"authToken", "abc"}, {"userId", "42"}}},
    {"nested objects and byte order",
     R"({"success": true, "data": {"auth_key": "k", "cloud": 7,
         "storage": {"s2": "y", "s1": "x"}}})",
     true,
     {{"data/auth_key", "k"},
      {"data/cloud", "7"},
      {"data/storage/s1", "x"},
      {"data/storage/s2", "y"},
      {"success", "true"}}},
    {"escapes",
     R"({"q": "x\"y", "n": "one\ntwo", "s": "a\/b", "u": "\u00e9"})",
     true,
     {{"n", "one\ntwo"}, {"q", "x\"y"}, {"s", "a/b"}, {"u", "u00e9"}}},
    {"numbers as written, blanks dropped",
     "{\"v\":  1.50e3 , \"t\": tr ue}",
     true,
     {{"t", "true"}, {"v", "1.50e3"}}},
    {"arrays of strings give nothing", R"({"tags": ["a", "b"], "x": "1"})", true, {{"x", "1"}}},
    {"array of objects pops on the first brace",
     R"({"list": [{"id": "1"}, {"id": "2"}], "b": "x"})",
     true,
     {{"b", "x"}, {"id", "2"}, {"list/id", "1"}}},
    {"later duplicate wins", R"({"a": "1", "a": "2"})", true, {{"a", "2"}}},
    {"colon then closing brace", R"({"a":})", true, {{"a", "}"}}},
    {"ends after the colon", R"({"a":)", true, {}},
    {"missing closing brace", R"({"a": "1", "b": "2")", true, {{"a", "1"}, {"b", "2"}}},
    {"leading blanks", " \n {\"a\": \"1\"}", true, {{"a", "1"}}},
    {"top-level array", R"(["a"])", false, {}},
    {"bare string", R"("a")", false, {}},
    {"empty text", "", false, {}},
    {"an HTML error page", "<html>502</html>", false, {}},
    {"UTF-8 passes through", "{\"t\": \"\xc3\xa9t\xc3\xa9\"}", true, {{"t", "\xc3\xa9t\xc3\xa9"}}},
    {"trailing reverse solidus", "{\"a\": \"x\\", true, {{"a", "\"x\\"}}},
};

TEST(JSON, ParsesTheCasesIntoFlatPaths) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        JSON json;
        EXPECT_EQ(json.parse(c.text), c.parsed);
        const QList<QByteArray> keys = json.keysWithPrefix("");
        // A mismatch must end the test here, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(keys.size(), c.entries.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i], c.entries[i].first);
            EXPECT_EQ(json.get(keys[i]), c.entries[i].second);
        }
    }
}

TEST(JSON, PrefixLookupAndAbsentPaths) {
    JSON json;
    ASSERT_TRUE(json.parse(R"({"data": {"storage": {"west2": "W/", "east1": "E/"}}, "e": ""})"));
    EXPECT_EQ(json.keysWithPrefix("data/storage/"),
              (QList<QByteArray>{"data/storage/east1", "data/storage/west2"}));
    // Only scalars make entries, so an object's own path is absent although longer paths begin
    // with it.
    EXPECT_FALSE(json.has("data"));
    EXPECT_FALSE(json.has("data/storage"));
    EXPECT_TRUE(json.has("e"));
    EXPECT_EQ(json.get("e"), QByteArray());
    EXPECT_EQ(json.get("missing"), QByteArray());
}

TEST(JSON, RefusedTextLeavesEarlierEntries) {
    JSON json;
    ASSERT_TRUE(json.parse(R"({"a": "1"})"));
    // The first token is tested before the map is touched.
    EXPECT_FALSE(json.parse("[1]"));
    EXPECT_EQ(json.get("a"), "1");
}

TEST(JSON, UnquoteNeedsBothQuotes) {
    EXPECT_EQ(JSON::unquote("\"ab\""), "ab");
    EXPECT_EQ(JSON::unquote("\""), "\"");
    EXPECT_EQ(JSON::unquote("\"\""), "");
    EXPECT_EQ(JSON::unquote("\"ab"), "\"ab");
    EXPECT_EQ(JSON::unquote("42"), "42");
}

TEST(JSON, TokenizesStructureAndStrings) {
    // The blank and the colon inside quotes stay in their tokens.
    EXPECT_EQ(JSON::tokenize(R"({"a b":[1,"x:y"]})"),
              (QList<QByteArray>{"{", "\"a b\"", ":", "[", "1", ",", "\"x:y\"", "]", "}"}));
}

TEST(JSON, DeepNestingIsWalkedWithoutRecursion) {
    // A hostile reply of many nested objects: one pass, no stack growth.
    QByteArray text = "{";
    for (int i = 0; i < 100000; ++i) {
        text += "\"k\":{";
    }
    // None of the objects is closed, so the single path is 100000 times k/ and then v, 200001
    // bytes, joined just once.
    text += "\"v\":\"1\"";
    JSON json;
    EXPECT_TRUE(json.parse(text));
    EXPECT_EQ(json.keysWithPrefix("").size(), 1);
}

}  // namespace json_path_reader_test
}  // namespace orb
