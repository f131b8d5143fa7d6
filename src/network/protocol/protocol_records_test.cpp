/*
 * Pins the wire format by comparing exact JSON text and the types and values read back, and by
 * listing inputs the readers have to refuse. The helpers parse and compact carry values through
 * the line codec, so many round trips cover the text form as well as the value tree. Expected
 * texts list members alphabetically because jsoncpp keeps an object's members sorted by name. The
 * tests share no fixture, and each builds its own input.
 */
#include "network/protocol/protocol_records.h"

#include "foundation/testing/log_capture.h"
#include "network/protocol/internal/json_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orb {
namespace protocol_records_test {

using ::testing::HasSubstr;

// A parse failure is recorded without stopping the test, and the value is returned as it then
// stands. The message quotes the text, so look at that failure before the ones that follow it.
Json::Value parse(const std::string& text) {
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(internal::parseJsonLine(text, v, errors)) << errors << " in " << text;
    return v;
}

// Drops the last character, the newline that writeJsonLine ends a line with, so that expected
// texts can be written without it.
std::string compact(const Json::Value& v) {
    std::string text = internal::writeJsonLine(v);
    text.pop_back();
    return text;
}

TEST(ProtocolRecords, StatusWordsMapBothWaysAndRefuseOthers) {
    // A second copy of the words, apart from kStatusWords, so that reordering or respelling the
    // table in the code fails here.
    const char* words[] = {"pending", "inprogress", "completed", "paused", "aborted", "ready"};
    for (int code = 0; code <= 5; ++code) {
        EXPECT_EQ(statusToJson(code).asString(), words[code]);
        EXPECT_EQ(statusFromJson(Json::Value(words[code])), code);
    }
    EXPECT_TRUE(statusToJson(-1).isNull());
    EXPECT_TRUE(statusToJson(6).isNull());
    // Four inputs that fall back to Pending: a word in the wrong case, null, a word inside an
    // array, and 3, which is the code of Paused but not its word.
    EXPECT_EQ(statusFromJson(Json::Value("Paused")), Pending);
    EXPECT_EQ(statusFromJson(Json::Value()), Pending);
    EXPECT_EQ(statusFromJson(parse("[\"paused\"]")), Pending);
    EXPECT_EQ(statusFromJson(Json::Value(3)), Pending);
}

TEST(ProtocolRecords, ScalarParametersKeepTheirNumberKinds) {
    const ParamMap p = paramsFromJson(
        parse(R"({"a":5,"b":2147483648,"c":2.5,"d":"x","e":true,"f":-7,"g":4294967296,"h":2.0,)"
              R"("i":null,"j":[],"k":false,"l":-2147483649})"));
    struct Case {
        const char* key;
        Variant::Type type;
        double value;
    };
    // The values sit at the edges of the number kinds: 2147483648 is the first integer too big for
    // signed, 4294967296 the first too big for unsigned, and -2147483649 the first too small for
    // signed. Member h shows that 2.0 stays a real although it is whole.
    const Case cases[] = {
        {"a", Variant::Int32, 5},
        {"b", Variant::UInt32, 2147483648.0},
        {"c", Variant::Double, 2.5},
        {"e", Variant::Int32, 1},
        {"f", Variant::Int32, -7},
        {"g", Variant::Double, 4294967296.0},
        {"h", Variant::Double, 2.0},
        {"k", Variant::Int32, 0},
        {"l", Variant::Double, -2147483649.0},
    };
    for (const Case& c : cases) {
        // Asserts instead of expecting, since at() on a missing key would throw and hide which
        // case failed.
        ASSERT_TRUE(p.count(c.key)) << c.key;
        EXPECT_EQ(p.at(c.key).type(), c.type) << c.key;
        EXPECT_EQ(p.at(c.key).toDouble(), c.value) << c.key;
    }
    EXPECT_EQ(p.at("d").type(), Variant::String);
    EXPECT_EQ(p.at("d").toString(), "x");
    EXPECT_FALSE(p.count("i"));
    EXPECT_FALSE(p.count("j"));
}

TEST(ProtocolRecords, ArrayParametersTakeTheWidestKindThatHoldsEveryElement) {
    struct Case {
        const char* json;
        Variant::Type type;
        std::vector<double> values;
    };
    // A single real, as in [1,2.0,3], or one integer beyond 32 bits, as 5000000000, turns the
    // whole array into Double. In [true,false,null,7] the 7 alone settles the type, because bools
    // and null set no flag.
    const Case cases[] = {
        {"[1,2.0,3]", Variant::Double, {1, 2, 3}},
        {"[1,-2,3]", Variant::Int32, {1, -2, 3}},
        {"[2147483648,4294967295]", Variant::UInt32, {2147483648.0, 4294967295.0}},
        // A signed array cannot hold 2^31; the real array keeps it exactly.
        {"[1,2147483648]", Variant::Double, {1, 2147483648.0}},
        {"[-1,4294967295]", Variant::Double, {-1, 4294967295.0}},
        {"[5000000000,1]", Variant::Double, {5000000000.0, 1}},
        {"[true,false,null,7]", Variant::Int32, {1, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        const ParamMap p = paramsFromJson(parse(std::string("{\"v\":") + c.json + "}"));
        ASSERT_TRUE(p.count("v")) << c.json;
        EXPECT_EQ(p.at("v").type(), c.type) << c.json;
        EXPECT_EQ(p.at("v").toDoubleVector(), c.values) << c.json;
    }
}

TEST(ProtocolRecords, ParametersRefuseWhatTheyCannotHold) {
    // The first three hold an array element that is text, an array or an object; the last three
    // are not objects at the top level.
    const char* refused[] = {
        R"({"v":["a"]})", R"({"v":[1,[2]]})", R"({"v":[{"x":1}]})", "[1,2]", "\"text\"", "5",
    };
    for (const char* json : refused) {
        EXPECT_THROW(paramsFromJson(parse(json)), ProtocolError) << json;
    }
    EXPECT_TRUE(paramsFromJson(Json::Value()).empty());
}

TEST(ProtocolRecords, ParameterCountsAreBoundedJustAtTheLimit) {
    Json::Value many(Json::objectValue);
    for (size_t i = 0; i < kMaxParamMembers; ++i) {
        many["k" + std::to_string(i)] = 1;
    }
    // Exactly 4096 members still pass, and the next one tips the count. The array elements below
    // do the same at 1048576.
    EXPECT_EQ(paramsFromJson(many).size(), kMaxParamMembers);
    many["one_more"] = 1;
    EXPECT_THROW(paramsFromJson(many), ProtocolError);

    Json::Value array(Json::arrayValue);
    array.resize(kMaxArrayElements);
    for (Json::ArrayIndex i = 0; i < kMaxArrayElements; ++i) {
        array[i] = 1;
    }
    Json::Value holder(Json::objectValue);
    holder["v"] = array;
    EXPECT_EQ(paramsFromJson(holder).at("v").size(), kMaxArrayElements);
    holder["v"].append(1);
    EXPECT_THROW(paramsFromJson(holder), ProtocolError);
}

TEST(ProtocolRecords, ObjectParameterIsSkippedWithAPrintedLine) {
    // Has to exist before paramsFromJson runs, or the printed line would not be captured.
    testing::LogCapture log;
    const ParamMap p = paramsFromJson(parse(R"({"x":{"y":1}})"));
    EXPECT_TRUE(p.empty());
    EXPECT_THAT(log.out(), HasSubstr("skipping json param x\n"));
}

TEST(ProtocolRecords, ParametersAreWrittenByTypeAndReadBack) {
    // Covers the branches of paramsToJson: text, the four number types, arrays of three of them,
    // single values of other types that travel as text, and the two cases that write no member.
    ParamMap p;
    p["text"] = Variant("a \"quoted\" line\nbreak");
    p["int"] = Variant(-3);
    p["uint_big"] = Variant(3000000000u);
    p["uint_small"] = Variant(7u);
    p["float"] = Variant(0.5f);
    p["double"] = Variant(0.1);
    p["uint8"] = Variant(static_cast<unsigned char>(7));
    p["int64"] = Variant(static_cast<long long>(-5000000000LL));
    p["ints"] = Variant(std::vector<int>{1, -2, 3});
    p["doubles"] = Variant(std::vector<double>{0.25, 1e300});
    p["floats"] = Variant(std::vector<float>{1.5f, 2.5f});
    p["shorts"] = Variant(std::vector<short>{1, 2});  // arrays of other types are left out
    p["empty"] = Variant();
    const Json::Value json = paramsToJson(p);
    EXPECT_FALSE(json.isMember("shorts"));
    EXPECT_FALSE(json.isMember("empty"));
    EXPECT_EQ(json["uint8"], Json::Value("7"));

    // Through the wire's text and back.
    const std::string line = internal::writeJsonLine(json);
    // The text parameter contains a line break, so this shows that it was escaped: the one raw
    // newline is the end of the line. A raw one inside would split the message in two for a reader
    // that works by lines.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    const ParamMap back = paramsFromJson(parse(line.substr(0, line.size() - 1)));
    EXPECT_EQ(back.at("text").toString(), "a \"quoted\" line\nbreak");
    EXPECT_EQ(back.at("int").type(), Variant::Int32);
    EXPECT_EQ(back.at("int").toInt(), -3);
    EXPECT_EQ(back.at("uint_big").type(), Variant::UInt32);
    EXPECT_EQ(back.at("uint_big").toUInt(), 3000000000u);
    EXPECT_EQ(back.at("uint_small").type(), Variant::Int32);  // below 2^31: comes back signed
    EXPECT_EQ(back.at("float").type(), Variant::Double);
    // 0.5 has an exact binary form, so the widened float can be compared for equality after its
    // trip through text; the same goes for 1.5 and 2.5 below.
    EXPECT_EQ(back.at("float").toDouble(), 0.5);
    EXPECT_EQ(back.at("double").toDouble(), 0.1);
    EXPECT_EQ(back.at("uint8").type(), Variant::String);
    EXPECT_EQ(back.at("int64").toString(), "-5000000000");
    EXPECT_EQ(back.at("ints").toIntVector(), (std::vector<int>{1, -2, 3}));
    EXPECT_EQ(back.at("doubles").toDoubleVector(), (std::vector<double>{0.25, 1e300}));
    EXPECT_EQ(back.at("floats").type(), Variant::Double);
    EXPECT_EQ(back.at("floats").toDoubleVector(), (std::vector<double>{1.5, 2.5}));
    EXPECT_TRUE(paramsToJson(ParamMap()).isNull());
}

TEST(ProtocolRecords, TextIsWrittenAsUtf8OnOneLine) {
    ParamMap p;
    p["path"] = Variant("Ørsted/проект/写真\n2.psx");
    const std::string line = internal::writeJsonLine(paramsToJson(p));
    // Letters outside ASCII appear as themselves, not as numeric escapes, while the line break
    // becomes a backslash and an n.
    EXPECT_EQ(line, "{\"path\":\"Ørsted/проект/写真\\n2.psx\"}\n");
    EXPECT_EQ(paramsFromJson(parse(line.substr(0, line.size() - 1))).at("path").toString(),
              "Ørsted/проект/写真\n2.psx");
}

TEST(ProtocolRecords, KeySetsAreWrittenAscending) {
    // The input gives chunk 3 before 0 and frame 2 before 1; std::map and std::set sort them,
    // which is where the ascending order comes from.
    EXPECT_EQ(compact(frameSetToJson({{3, {0}}, {0, {2, 1}}})), "[[0,1],[0,2],[3,0]]");
    EXPECT_EQ(compact(chunkSetToJson({5, 0, 2})), "[0,2,5]");
    EXPECT_EQ(frameSetFromJson(parse("[[0,1],[0,2],[3,0]]")),
              (std::map<int, std::set<int>>{{0, {1, 2}}, {3, {0}}}));
    // The two ends of the accepted key range, given in descending order to show that the reader
    // does not ask for sorted input.
    EXPECT_EQ(chunkSetFromJson(parse("[2147483647,0]")), (std::set<int>{0, 2147483647}));
}

TEST(ProtocolRecords, KeySetsRefuseNegativeHugeAndMisshapenKeys) {
    // 2147483648 is one past the largest int, 1.5 is a real, and "1" is text and is not converted.
    // An empty object is refused too: no keys are written as null or an empty array.
    const char* chunks[] = {"[-1]", "[2147483648]", "[1.5]", "[\"1\"]", "{}", "3", "[[1]]"};
    for (const char* json : chunks) {
        EXPECT_THROW(chunkSetFromJson(parse(json)), ProtocolError) << json;
    }
    // Pairs of the wrong length come first, then a bad key in each position, so that both readKey
    // calls are exercised.
    const char* frames[] = {"[[0]]", "[[0,1,2]]", "[[0,-1]]", "[[-1,0]]", "[[0,4294967295]]",
                            "[3]",   "{}"};
    for (const char* json : frames) {
        EXPECT_THROW(frameSetFromJson(parse(json)), ProtocolError) << json;
    }
}

TEST(ProtocolRecords, NetworkTaskRoundTripsAndLeavesOutEmptySets) {
    // Empty key sets and an unset flag write no members, so name and params are all there is.
    NetworkTask plain("BuildModel", {{"face_count", Variant(2)}});
    EXPECT_EQ(compact(plain.toJson()), R"({"name":"BuildModel","params":{"face_count":2}})");

    NetworkTask task("ExportPoints", {{"path", Variant("out/{chunklabel}.las")}});
    task.chunks = {1, 4};
    task.frames = {{1, {0, 3}}};
    const NetworkTask back = NetworkTask::fromJson(parse(compact(task.toJson())));
    EXPECT_EQ(back.name, task.name);
    EXPECT_EQ(back.params.at("path").toString(), "out/{chunklabel}.las");
    EXPECT_EQ(back.chunks, task.chunks);
    EXPECT_EQ(back.frames, task.frames);
    EXPECT_FALSE(back.continuesStep);

    // A record that carries on the step of the one before it says so; one that does not writes
    // nothing of it (above), so that older clients' records read the same.
    NetworkTask next("BuildTexture", {});
    next.continuesStep = true;
    EXPECT_EQ(compact(next.toJson()),
              R"({"continues_step":true,"name":"BuildTexture","params":null})");
    EXPECT_TRUE(NetworkTask::fromJson(next.toJson()).continuesStep);
    EXPECT_FALSE(
        NetworkTask::fromJson(parse(R"({"name":"T","continues_step":false})")).continuesStep);
}

TEST(ProtocolRecords, NetworkTaskRefusesBadShapes) {
    // One byte over the limit against exactly at it. The second must be accepted, so an off-by-one
    // in readName's comparison shows either way.
    const std::string longName(kMaxNameBytes + 1, 'n');
    const std::string justName(kMaxNameBytes, 'n');
    EXPECT_EQ(NetworkTask::fromJson(parse("{\"name\":\"" + justName + "\"}")).name, justName);
    const std::string refused[] = {
        "[]",
        R"({"params":{}})",
        R"({"name":""})",
        R"({"name":7})",
        "{\"name\":\"" + longName + "\"}",
        R"({"name":"T","chunks":[-1]})",
        R"({"name":"T","frames":[[0,"1"]]})",
        R"({"name":"T","params":[1]})",
        R"({"name":"T","continues_step":1})",
        R"({"name":"T","continues_step":"true"})",
    };
    for (const std::string& json : refused) {
        EXPECT_THROW(NetworkTask::fromJson(parse(json)), ProtocolError) << json;
    }
}

TEST(ProtocolRecords, StepShareRoundTripsAndRefusesWhatNamesNoStepFolder) {
    StepShare share;
    share.token = newRunToken();
    // One flag is set and the other left false, so that mixing up holds and takes in the writer or
    // the reader would fail.
    share.holdsResults = true;
    const StepShare back = StepShare::fromJson(parse(compact(share.toJson())));
    EXPECT_EQ(back.token, share.token);
    EXPECT_TRUE(back.holdsResults);
    EXPECT_FALSE(back.takesResults);
    EXPECT_EQ(compact(share.toJson()),
              R"({"holds":true,"takes":false,"token":")" + share.token + R"("})");

    const std::string token = std::string(kRunTokenDigits, 'a');
    EXPECT_TRUE(
        StepShare::fromJson(parse(R"({"token":")" + token + R"(","holds":false,"takes":true})"))
            .takesResults);
    // The token names a folder on the node: only the run token's form, never a path.
    const std::string refused[] = {
        "[]",
        R"({"holds":true,"takes":false})",
        R"({"token":")" + std::string(kRunTokenDigits - 1, 'a') +
            R"(","holds":true,"takes":false})",
        R"({"token":")" + std::string(kRunTokenDigits + 1, 'a') +
            R"(","holds":true,"takes":false})",
        R"({"token":")" + std::string(kRunTokenDigits, 'A') + R"(","holds":true,"takes":false})",
        R"({"token":"../../../../etc/passwd0","holds":true,"takes":false})",
        R"({"token":7,"holds":true,"takes":false})",
        R"({"token":")" + token + R"(","takes":false})",
        R"({"token":")" + token + R"(","holds":1,"takes":false})",
        R"({"token":")" + token + R"(","holds":true,"takes":"no"})",
    };
    for (const std::string& json : refused) {
        EXPECT_THROW(StepShare::fromJson(parse(json)), ProtocolError) << json;
    }
}

TEST(ProtocolRecords, SubtaskResultRoundTripsAndRefusesOutOfRangeNumbers) {
    SubtaskResult r;
    r.name = "BuildDepthMaps.1";
    r.params = {{"group", Variant(3)}};
    r.size = 12;
    r.duration = 2.5;
    EXPECT_EQ(compact(r.toJson()),
              R"({"duration":2.5,"name":"BuildDepthMaps.1","params":{"group":3},"size":12})");
    const SubtaskResult back = SubtaskResult::fromJson(r.toJson());
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.size, 12);
    EXPECT_EQ(back.duration, 2.5);
    EXPECT_EQ(back.params.at("group").toInt(), 3);

    struct Case {
        std::string size;
        std::string duration;
        bool accepted;
    };
    // 4294967295 and 18446744073709551615 count as unsignedInt and real, so they fail the kind
    // test before asInt is called. The two negative sizes pass that test and fail the sign test.
    // kMaxSubtaskSize and the value after it fix the upper bound.
    const Case cases[] = {
        {"0", "0", true},
        {std::to_string(kMaxSubtaskSize), "1", true},
        {std::to_string(kMaxSubtaskSize + 1), "1", false},
        {"-1", "1", false},
        {"-2147483648", "1", false},
        {"4294967295", "1", false},
        {"18446744073709551615", "1", false},
        {"1.5", "1", false},
        {"\"3\"", "1", false},
        {"null", "1", false},
        {"1", "-0.5", false},
        {"1", "\"x\"", false},
        {"1", "7", true},  // an integral duration is still a number
    };
    for (const Case& c : cases) {
        // Size and duration are pasted in as raw JSON text, which lets a case supply a string or
        // null where a number belongs.
        const std::string json =
            R"({"name":"s","params":null,"size":)" + c.size + R"(,"duration":)" + c.duration + "}";
        if (c.accepted) {
            EXPECT_NO_THROW(SubtaskResult::fromJson(parse(json))) << json;
        } else {
            EXPECT_THROW(SubtaskResult::fromJson(parse(json)), ProtocolError) << json;
        }
    }
    Json::Value infinite = r.toJson();
    // JSON text has no way to write infinity, so the value is placed straight into the tree and
    // not parsed.
    infinite["duration"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(SubtaskResult::fromJson(infinite), ProtocolError);
}

TEST(ProtocolRecords, EnvelopeShapes) {
    // A null params leaves its member out, whereas the null id of the error reply below is written
    // as null.
    EXPECT_EQ(compact(makeRequest("listBatches", Json::Value(), 3)),
              R"({"id":3,"method":"listBatches"})");
    EXPECT_EQ(compact(errorReply(Json::Value(), "Malformed JSON message")),
              R"({"error":{"code":-1,"message":"Malformed JSON message"},"id":null})");
    EXPECT_EQ(compact(makeReply(Json::Value(4), Json::Value(true))), R"({"id":4,"result":true})");
}

}  // namespace protocol_records_test
}  // namespace orb
