#pragma once

// The command line of orbisculp: which mode runs (interface, network server, processing node or
// a Python script), the project to open and the network and node options, parsed into one
// CommandLineOptions record.
//
//   orbisculp [project] [flags]
//   orbisculp --script FILE [ARGS...]
//
// Conventions. Options are whole, case-sensitive arguments; a value is the next argument (it may
// begin with "-": "--root -x" stores "-x"); an option given twice keeps the later value. The
// project may stand anywhere, once. After "--script FILE" every argument belongs to the script,
// unexamined. Qt's own interface options (-platform NAME, -style NAME, -reverse ...) are passed
// over, for the application object takes them.
//
// Usable or not: a command line is refused, with a message naming the argument, for an unknown
// argument ("--sever" starts nothing), an option without its value, a number that is not a
// whole decimal number in range ("--priority x"), an address whose port is not a number of 0 to
// 65535 ("host:abc"), a second project, or --script together with --server or --node. main
// prints the message and the usage text and ends with a non-zero code. "-h" and "--help" ask for
// the usage text (exit code 0).
//
// Threads: plain functions of their arguments. Fails: by result (ParseResult).

#include <cstdint>
#include <string>
#include <vector>

// The control and dispatch ports the network modes use when an address names none, and the
// bounds of the dispatch time-outs.
#include "network/protocol/dispatch_timeouts.h"
#include "network/protocol/network_ports.h"

namespace orb {

// Longest --node_timeout and --handshake_timeout: the longest time-out of the dispatch protocol,
// an hour.
inline constexpr int kMaxNodeTimeoutSeconds = kMaxDispatchTimeoutMs / 1000;

struct CommandLineOptions {
    std::string programPath;      // the first argument
    std::string projectPath;      // the one argument that is no option; opened by the interface
    std::string networkBasePath;  // "--root": the node's network root folder
    std::string controlAddress;   // "--control host[:port]": the server's control interface
    std::string dispatchAddress;  // "--dispatch host[:port]": the dispatch interface / server
    bool server = false;          // "--server" (wins over "--node")
    bool node = false;            // "--node"
    bool verbose = false;         // "--verbose": network connections print every message
    int priority = 0;             // "--priority": the node's priority at registration
    // "--node_timeout": seconds (1 to kMaxNodeTimeoutSeconds) a node has to acknowledge a work
    // item before the server sends it again; 0 (absent): the server's default
    // (network/protocol/dispatch_timeouts.h, which derives the other limits from it).
    int nodeTimeoutSeconds = 0;
    // "--handshake_timeout": seconds (1 to kMaxNodeTimeoutSeconds) a peer of the server's control
    // and dispatch interfaces has to prove the secret, from its connection on; a peer that has not
    // by then is closed. 0 (absent): TransportOptions's default, 10 s.
    int handshakeTimeoutSeconds = 0;
    bool dumpVersion = false;   // "-dumpversion": print the version and exit
    std::uint32_t gpuMask = 0;  // "--opencl_gpu_mask": OpenCL device mask of the node
    int coresInactive = 0;      // "--opencl_cpu_cores_inactive"
    int absolutePaths = 0;      // "--absolute_paths": non-zero is on
    bool hasGpuMask = false;    // the three values above came from the command line
    bool hasCoresInactive = false;
    bool hasAbsolutePaths = false;
    bool script = false;                       // "--script FILE": run FILE and exit
    std::string scriptPath;                    // FILE
    std::vector<std::string> scriptArguments;  // what follows FILE
};

struct ParseResult {
    enum Outcome {
        Run,    // usable: run the mode the options choose
        Help,   // "-h" or "--help": print the usage text, exit 0
        Error,  // not usable: print `message` and the usage text, exit non-zero
    };
    Outcome outcome = Run;
    std::string message;  // for Error: what is wrong, naming the argument
};

// Parses the whole command line, `arguments` (the program path first), into `options`.
// programPath, projectPath and the script fields are cleared first; the flags and values are set
// again from the same options, so a second pass over Qt's argument list leaves the record as the
// first left it.
ParseResult parseArguments(CommandLineOptions& options, const std::vector<std::string>& arguments);
// The same over the process's argument vector, copied unchanged.
ParseResult parseArguments(CommandLineOptions& options, int argc, char** argv);

// Whether `text` is a usable "host[:port]" address: a port, when a ":" is there, is 1 to 5
// decimal digits with a value of 0 to 65535 (0 lets the system choose); the host may be empty
// (every address).
bool isValidNetworkAddress(const std::string& text);

// The version line and the usage text, each line ended by "\n".
std::string usageText();

}  // namespace orb
