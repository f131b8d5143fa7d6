/*
 * Turns the argument list into a CommandLineOptions record in one pass from left to right.
 * parseArguments looks each argument up in the table of options with values, then among the plain
 * flags, then in the table of Qt options, and takes what is left as the project. Values go through
 * storeValue, which checks them by kind before writing them. The record is written as the pass
 * goes, so after an error it still holds the options read before it.
 */
#include "app/command_line.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "app/version.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// The kind picks the check and the target field in storeValue; options of the same kind are told
// apart there by name.
enum class ValueKind { Path, Address, Signed, Mask, Seconds };

struct ValueOption {
    const char* name;
    ValueKind kind;
};

// An option listed here takes the next argument as its value, whatever it looks like. A new row
// also needs its place in storeValue: a Signed option without its own branch there would land in
// absolutePaths.
constexpr ValueOption kValueOptions[] = {
    {"--root", ValueKind::Path},
    {"--priority", ValueKind::Signed},
    {"--control", ValueKind::Address},
    {"--dispatch", ValueKind::Address},
    {"--node_timeout", ValueKind::Seconds},
    {"--handshake_timeout", ValueKind::Seconds},
    {"--opencl_gpu_mask", ValueKind::Mask},
    {"--opencl_cpu_cores_inactive", ValueKind::Signed},
    {"--absolute_paths", ValueKind::Signed},
};

// Qt's own options of a graphical application: the application object takes them out of the
// argument list, so the first pass steps over them (and their values).
struct QtOption {
    const char* name;
    // When true, the parser also skips the following argument, which would otherwise be read as
    // the project.
    bool takesValue;
};

constexpr QtOption kQtOptions[] = {
    {"-platform", true},        {"-platformpluginpath", true},
    {"-platformtheme", true},   {"-plugin", true},
    {"-qwindowgeometry", true}, {"-geometry", true},
    {"-qwindowicon", true},     {"-icon", true},
    {"-qwindowtitle", true},    {"-title", true},
    {"-display", true},         {"-name", true},
    {"-style", true},           {"-stylesheet", true},
    {"-session", true},         {"-reverse", false},
    {"-widgetcount", false},    {"-nograb", false},
    {"-dograb", false},         {"-sync", false},
};

// Matches the whole argument, so "--root=/x" is not "--root". The pointer returned refers to the
// static table and stays valid; null means no match.
const ValueOption* findValueOption(const std::string& a) {
    for (const ValueOption& o : kValueOptions) {
        if (a == o.name) {
            return &o;
        }
    }
    return nullptr;
}

const QtOption* findQtOption(const std::string& a) {
    for (const QtOption& o : kQtOptions) {
        if (a == o.name) {
            return &o;
        }
    }
    return nullptr;
}

// A whole decimal number (an optional "-" for signed values) within [low, high].
template <class T>
bool parseWhole(const std::string& text, T low, T high, T& out) {
    // The number is read in a type wider than int or a 32-bit mask, so "4294967296" or "-1" for a
    // mask arrives as itself and fails the range test instead of wrapping.
    long long value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (text.empty() || text[0] == '+') {
        return false;
    }
    // from_chars skips no white space and stops at the first character that does not belong to the
    // number. Comparing r.ptr with the end therefore refuses "12abc" and "0.5", whose leading
    // digits alone would parse.
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end || value < static_cast<long long>(low) ||
        value > static_cast<long long>(high)) {
        return false;
    }
    // Written only on success, so a refused value leaves the caller's field as it was.
    out = static_cast<T>(value);
    return true;
}

ParseResult error(const std::string& message) {
    return {ParseResult::Error, message};
}

// Checks one value by the option's kind and stores it. A default ParseResult, whose outcome is
// Run, means it was accepted.
ParseResult storeValue(CommandLineOptions& o, const ValueOption& option, const std::string& value) {
    const std::string name = option.name;
    const std::string bad = "Invalid value for " + name + ": " + value;
    switch (option.kind) {
        case ValueKind::Path:
            o.networkBasePath = value;
            break;
        case ValueKind::Address:
            if (!isValidNetworkAddress(value)) {
                return error("Invalid address for " + name + ": " + value +
                             " (expected host[:port], port 0 to 65535)");
            }
            (name == "--control" ? o.controlAddress : o.dispatchAddress) = value;
            break;
        case ValueKind::Mask:
            if (!parseWhole<std::uint32_t>(value, 0, std::numeric_limits<std::uint32_t>::max(),
                                           o.gpuMask)) {
                return error(bad);
            }
            // The flag tells a mask of 0 given on the command line from the default 0.
            o.hasGpuMask = true;
            break;
        case ValueKind::Seconds:
            // The range starts at 1 because 0 in these fields means the option was absent.
            if (!parseWhole<int>(
                    value, 1, kMaxNodeTimeoutSeconds,
                    name == "--node_timeout" ? o.nodeTimeoutSeconds : o.handshakeTimeoutSeconds)) {
                return error(bad + " (expected 1 to " + std::to_string(kMaxNodeTimeoutSeconds) +
                             " seconds)");
            }
            break;
        case ValueKind::Signed: {
            int n = 0;
            if (!parseWhole<int>(value, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max(), n)) {
                return error(bad);
            }
            if (name == "--priority") {
                o.priority = n;
            } else if (name == "--opencl_cpu_cores_inactive") {
                o.coresInactive = n;
                o.hasCoresInactive = true;
            } else {
                // The number is kept as typed, so "2" stays 2 and is not reduced to 1.
                o.absolutePaths = n;
                o.hasAbsolutePaths = true;
            }
            break;
        }
    }
    return {};
}

}  // namespace

bool isValidNetworkAddress(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    // The first colon ends the host, so a second one falls into the port text and is refused as a
    // non-digit.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return true;
    }
    const std::string port = text.substr(colon + 1);
    // Five digits are enough for 65535 and keep the sum below within 99999, so it cannot overflow
    // an int. "h:000001" is refused for its length, though its value is 1.
    if (port.empty() || port.size() > 5) {
        return false;
    }
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

ParseResult parseArguments(CommandLineOptions& o, const std::vector<std::string>& args) {
    // Without this reset a second pass would find projectPath filled and refuse the same project
    // as a second one.
    o.programPath.clear();
    o.projectPath.clear();
    o.script = false;
    o.scriptPath.clear();
    o.scriptArguments.clear();
    if (args.empty()) {
        return {};
    }
    o.programPath = args[0];
    // Starts at 1 because the program path is not examined as an option.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (const ValueOption* option = findValueOption(a)) {
            if (i + 1 >= args.size()) {
                return error("Missing value for " + a);
            }
            // The increment consumes the value, so "--root --node" stores "--node" as the path and
            // does not set the node flag.
            const ParseResult stored = storeValue(o, *option, args[++i]);
            if (stored.outcome != ParseResult::Run) {
                return stored;
            }
        } else if (a == "--server") {
            o.server = true;
        } else if (a == "--node") {
            o.node = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "-dumpversion") {
            o.dumpVersion = true;
        } else if (a == "-h" || a == "--help") {
            // Returns at once, so an unknown argument after "--help" goes unreported, while one
            // before it has already ended the pass with an error.
            return {ParseResult::Help, ""};
        } else if (a == "--script") {
            if (i + 1 >= args.size()) {
                return error("Missing value for --script");
            }
            // Only flags read before this point count; a "--server" after the script file is the
            // script's own argument.
            if (o.server || o.node) {
                return error("--script cannot be combined with --server or --node");
            }
            o.script = true;
            o.scriptPath = args[i + 1];
            // The check above ensures i + 2 is at most args.size(), so the range is valid and may
            // be empty. With {program, "--script", "run.py", "a"}, i is 1 and the copy starts at
            // index 3, "a".
            o.scriptArguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
            return {};
        } else if (const QtOption* qt = findQtOption(a)) {
            if (qt->takesValue) {
                if (i + 1 >= args.size()) {
                    return error("Missing value for " + a);
                }
                ++i;
            }
        } else if (!a.empty() && a[0] != '-' && o.projectPath.empty()) {
            // Reached only while no project is stored. A second plain argument, an empty one or an
            // unknown one with a leading "-" falls to the error below.
            o.projectPath = a;
        } else {
            return error("Unrecognized parameter: " + a);
        }
    }
    return {};
}

ParseResult parseArguments(CommandLineOptions& options, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, since constructing a std::string from a null
        // pointer is undefined.
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return parseArguments(options, args);
}

// Descriptions of the option lines start in column 45, padded by hand; a new line has to keep that
// column.
std::string usageText() {
    std::string s =
        std::string(kProductTitle) + " Professional version " + longVersionText() + "\n";
    s += "Usage: orbisculp [project] [flags]\n";
    s += "       orbisculp --script <file> [arguments]\n";
    s += "  Network processing options:\n";
    s += "       --root <path>                        network data storage root\n";
    s += "       --server                             start scheduling server\n";
    s += "       --node                               start processing node\n";
    s += "       --priority <priority>                specify network node priority\n";
    s += "       --control <hostname>[:port]          specify control interface\n";
    s += "       --dispatch <hostname>[:port]         specify dispatch interface\n";
    s += "       --node_timeout <seconds>             time a node has to acknowledge its work\n";
    s += "       --handshake_timeout <seconds>        time a peer has to prove the secret\n";
    s += "       --verbose                            print network messages\n";
    s += "  Network node options:\n";
    s += "       --opencl_gpu_mask <mask>             set opencl device mask\n";
    s += "       --opencl_cpu_cores_inactive <count>  set inactive core count\n";
    s += "       --absolute_paths {0,1}               set absolute paths option\n";
    s += "  Script options:\n";
    s += "       --script <file> [arguments]          run a Python script without a window\n";
    return s;
}

}  // namespace orb
