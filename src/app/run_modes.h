#pragma once

// The run modes of orbisculp, one of which main runs after start-up with the parsed command
// line (command_line.h), each returning the process exit code:
//
//   runScript  "--script FILE ARGS...": the embedded interpreter runs FILE with sys.argv
//              [FILE, ARGS...], no window; its output and the progress of its processing go to
//              the terminal; Orbisculp.app.document is the script's document (empty at start).
//              Ctrl-C raises KeyboardInterrupt in the script and stops a running task
//              (script_interrupt.h); uncaught, it ends the run with 130.
//              0 when it ends normally, its code when it calls sys.exit(n) (a code
//              outside 1..255 gives 1), 1 after an uncaught exception (traceback printed) or
//              when the file cannot be opened.
//   runServer  "--server": the control server (kDefaultControlPort) and the dispatch server
//              (kDefaultDispatchPort) on one batch scheduler, until SIGINT or SIGTERM (then 0).
//              1 when either cannot be bound ("Can't bind control server to
//              127.0.0.1:5840: Address already in use", "Can't bind dispatch server to ...": the
//              address and the system's reason) or the network secret cannot be read.
//   runNode    "--node": a processing node that connects to the dispatch server ("--dispatch
//              host[:port]", kDefaultDispatchPort by default), registers and runs the server's
//              jobs, and reconnects once a second whenever it is not connected; it runs until
//              killed. 1 at once when "--root" names no folder or the secret cannot be read.
//   runGui     the interface (the default): needs a display; the main window until the user
//              quits (interface_mode.h). 1 when the interpreter cannot start.
//
// In the server and node modes what is written straight to the standard streams, beside the
// log, is copied into the crash log as it reaches the terminal (StreamCopies, console_sink.h).
//
// Network connections prove the operator's shared secret (ORB_NETWORK_SECRET_FILE, else
// ORB_NETWORK_SECRET; network/protocol/transport_options.h); without one the server listens on
// loopback only.
//
// Threads: the main thread. Fails: by the exit code, with a line on the error stream.

#include <string>

#include "app/command_line.h"

namespace orb {

int runScript(const CommandLineOptions& options);
int runServer(const CommandLineOptions& options);
int runNode(const CommandLineOptions& options);
int runGui(const CommandLineOptions& options);

// Whether the interface could open a window: a display (DISPLAY, WAYLAND_DISPLAY) or a Qt
// platform chosen by QT_QPA_PLATFORM.
bool displayAvailable();

// The exit code of a script that ended with `code` (SystemExit's, 1 after an uncaught error):
// 0 stays 0, 1..255 stay, anything else gives 1 (so sys.exit(256) does not look like success).
int scriptExitCode(int code);

}  // namespace orb
