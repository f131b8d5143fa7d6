/*
 * Exercises the parser through its public functions, without starting the application. The parse
 * helper puts a program path in front of the arguments a test gives, and the tests then compare
 * the outcome, the message and the record. Two of them run tables of accepted and refused inputs,
 * with neighbours on both sides of several limits. The last one checks the layout of the usage
 * text.
 */
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace orb {
namespace command_line_test {

using ::testing::HasSubstr;

// Takes the list by value so that it can insert the program path, which parseArguments expects at
// index 0 and does not examine. Without it the first argument of a test would be swallowed.
ParseResult parse(CommandLineOptions& o, std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/orbisculp/orbisculp");
    return parseArguments(o, args);
}

TEST(CommandLine, ReadsEveryOptionIntoTheRecord) {
    CommandLineOptions o;
    // One line mixes the project, values, flags and Qt options to show that their order is free.
    // If "offscreen" were not skipped together with "-platform", it would be refused as a second
    // project, because "scan.orx" already holds that place.
    const ParseResult r = parse(o, {"--verbose",
                                    "scan.orx",
                                    "--root",
                                    "-x",
                                    "--priority",
                                    "-3",
                                    "--control",
                                    ":6000",
                                    "--dispatch",
                                    "server.lan",
                                    "--node_timeout",
                                    "2",
                                    "--handshake_timeout",
                                    "3",
                                    "--opencl_gpu_mask",
                                    "4294967295",
                                    "--opencl_cpu_cores_inactive",
                                    "2",
                                    "--absolute_paths",
                                    "2",
                                    "--node",
                                    "--server",
                                    "-platform",
                                    "offscreen",
                                    "-reverse"});
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.message;
    EXPECT_EQ(o.programPath, "/opt/orbisculp/orbisculp");
    EXPECT_EQ(o.projectPath, "scan.orx");  // after a flag too
    EXPECT_EQ(o.networkBasePath, "-x");    // a value may begin with "-"
    EXPECT_EQ(o.priority, -3);
    EXPECT_EQ(o.controlAddress, ":6000");
    EXPECT_EQ(o.dispatchAddress, "server.lan");
    EXPECT_EQ(o.nodeTimeoutSeconds, 2);
    EXPECT_EQ(o.handshakeTimeoutSeconds, 3);
    // The largest 32-bit mask, which would not fit in an int.
    EXPECT_EQ(o.gpuMask, 4294967295u);
    EXPECT_TRUE(o.hasGpuMask);
    EXPECT_EQ(o.coresInactive, 2);
    // Any whole number is stored as given, not reduced to 0 or 1.
    EXPECT_EQ(o.absolutePaths, 2);
    EXPECT_TRUE(o.hasAbsolutePaths);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.node);
    EXPECT_TRUE(o.server);
    EXPECT_FALSE(o.script);
}

// Outside a script line "--sever" would be an error and "--help" would ask for the usage text.
// Here both must reach scriptArguments, in order, and "-dumpversion" must leave its flag unset.
TEST(CommandLine, ScriptArgumentsAreTheScriptsUnexamined) {
    CommandLineOptions o;
    const ParseResult r = parse(o, {"--script", "run.py", "--sever", "--help", "-dumpversion"});
    ASSERT_EQ(r.outcome, ParseResult::Run);
    EXPECT_TRUE(o.script);
    EXPECT_EQ(o.scriptPath, "run.py");
    EXPECT_EQ(o.scriptArguments, (std::vector<std::string>{"--sever", "--help", "-dumpversion"}));
    EXPECT_FALSE(o.dumpVersion);
}

TEST(CommandLine, RefusesWhatItCannotUseNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        ParseResult::Outcome outcome;
        // A part of the expected message. An empty string is found in any text, so rows that give
        // one check the outcome alone.
        const char* message;
    };
    // Limits come in pairs where it matters: 3600 seconds runs and 3601 is refused, 2147483647
    // fits a priority and 2147483648 does not. The row with "--help" before "--sever" shows that
    // help ends the pass before the unknown argument is reached.
    const Case cases[] = {
        {{"--sever"}, ParseResult::Error, "Unrecognized parameter: --sever"},
        {{"-help"}, ParseResult::Error, "Unrecognized parameter: -help"},
        {{"--Server"}, ParseResult::Error, "Unrecognized parameter: --Server"},
        {{"--root=/x"}, ParseResult::Error, "Unrecognized parameter: --root=/x"},
        {{"a.orx", "b.orx"}, ParseResult::Error, "Unrecognized parameter: b.orx"},
        {{"--root"}, ParseResult::Error, "Missing value for --root"},
        {{"-platform"}, ParseResult::Error, "Missing value for -platform"},
        {{"--priority", "x"}, ParseResult::Error, "Invalid value for --priority: x"},
        {{"--priority", "12abc"}, ParseResult::Error, "Invalid value for --priority: 12abc"},
        {{"--priority", "2147483648"}, ParseResult::Error, "Invalid value for --priority"},
        {{"--priority", "2147483647"}, ParseResult::Run, ""},
        {{"--opencl_gpu_mask", "4294967296"}, ParseResult::Error, "--opencl_gpu_mask"},
        {{"--opencl_gpu_mask", "-1"}, ParseResult::Error, "--opencl_gpu_mask"},
        {{"--node_timeout", "0"}, ParseResult::Error, "Invalid value for --node_timeout: 0"},
        {{"--node_timeout", "1"}, ParseResult::Run, ""},
        {{"--node_timeout", "3600"}, ParseResult::Run, ""},
        {{"--node_timeout", "3601"}, ParseResult::Error, "expected 1 to 3600 seconds"},
        {{"--node_timeout", "0.5"}, ParseResult::Error, "Invalid value for --node_timeout"},
        {{"--handshake_timeout", "0"}, ParseResult::Error, "--handshake_timeout: 0"},
        {{"--handshake_timeout", "1"}, ParseResult::Run, ""},
        {{"--handshake_timeout", "3600"}, ParseResult::Run, ""},
        {{"--handshake_timeout", "3601"}, ParseResult::Error, "expected 1 to 3600 seconds"},
        {{"--handshake_timeout", "1e3"}, ParseResult::Error, "--handshake_timeout: 1e3"},
        {{"--dispatch", "host:abc"}, ParseResult::Error, "Invalid address for --dispatch"},
        {{"--dispatch", "host:"}, ParseResult::Error, "Invalid address for --dispatch"},
        {{"--control", "host:65536"}, ParseResult::Error, "Invalid address for --control"},
        {{"--control", "host:65535"}, ParseResult::Run, ""},
        {{"--control", "host:0"}, ParseResult::Run, ""},
        {{"--node", "--script", "x.py"}, ParseResult::Error, "--script cannot be combined"},
        {{"--verbose", "--help", "--sever"}, ParseResult::Help, ""},
        {{"-h"}, ParseResult::Help, ""},
    };
    for (const Case& c : cases) {
        // A new record for each row, because parseArguments does not clear flags such as node, and
        // one row's flag would carry over into the next.
        CommandLineOptions o;
        const ParseResult r = parse(o, c.args);
        EXPECT_EQ(r.outcome, c.outcome) << c.args[0] << " " << r.message;
        EXPECT_THAT(r.message, HasSubstr(c.message)) << c.args[0];
    }
}

// Parses twice into the same record. The second call succeeds only because projectPath is cleared
// first; otherwise "p.orx" would be refused as a second project.
TEST(CommandLine, ASecondPassLeavesTheRecordAsTheFirst) {
    CommandLineOptions o;
    ASSERT_EQ(parse(o, {"p.orx", "--node", "--priority", "5"}).outcome, ParseResult::Run);
    // Qt has taken "-platform offscreen" out of its list by the second pass.
    ASSERT_EQ(parse(o, {"p.orx", "--node", "--priority", "5"}).outcome, ParseResult::Run);
    EXPECT_EQ(o.projectPath, "p.orx");
    EXPECT_TRUE(o.node);
    EXPECT_EQ(o.priority, 5);
}

TEST(CommandLine, AddressesTakeADecimalPortOfSixteenBits) {
    struct Case {
        const char* text;
        bool valid;
    };
    // An empty text and a bare host pass because the port is checked only after a colon.
    // "h:000001" fails on its six characters, not its value, and the eleven-digit port is refused
    // by length before any digit is added up.
    const Case cases[] = {{"", true},          {"host", true},     {":5840", true},
                          {"h:0", true},       {"h:65535", true},  {"h:65536", false},
                          {"h:", false},       {"h:12abc", false}, {"h:-1", false},
                          {"h:000001", false}, {"h: 80", false},   {"h:99999999999", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isValidNetworkAddress(c.text), c.valid) << c.text;
    }
}

// Column 45 counted from 1 is index 44, so index 43 must be the last blank of the padding and
// index 44 the first character of the description.
TEST(CommandLine, UsageDescriptionsStartInColumn45) {
    std::istringstream in(usageText());
    std::string line;
    int options = 0;
    while (std::getline(in, line)) {
        // True only for lines that begin with seven blanks and "--", which leaves out the headings
        // and the two lines showing how to call the program.
        if (line.rfind("       --", 0) == 0) {
            ++options;
            // Ends the test on a short line before the two checks below index into it.
            ASSERT_GT(line.size(), 44u) << line;
            EXPECT_EQ(line[43], ' ') << line;
            EXPECT_NE(line[44], ' ') << line;
        }
    }
    // Guards the loop itself: if the indent changed, no line would match and the checks above
    // would never run. The number has to grow with each option line added to the usage text.
    EXPECT_EQ(options, 13);
}

}  // namespace command_line_test
}  // namespace orb
