#pragma once

// Orbisculp.NetworkClient and Orbisculp.NetworkTask: scripts as a control client of the network
// processing server. A NetworkClient owns a ControlClient (network/protocol/control_client.h):
// each method is one request and its reply. A NetworkTask is a plain description (name,
// parameters, chunk keys, (chunk, frame) pairs) that createBatch turns into protocol tasks; a
// name that is not one of the tasks by name (tasks/task_registry.h: exact, case-sensitive) is
// refused there with ValueError "unknown task name '<name>'", and so is a task whose parameters
// its nodes would refuse (the task's own loading and rules: a wrong type, a value out of range,
// an export format the path's extension denies), with ValueError "task '<name>': Invalid
// parameter "<key>": <reason>"; in either case nothing is sent. A client that can read the
// batch's project below its network root (setRootSource) judges the batch's files as the server
// does (network/jobs/batch_outputs.h) and, where the server would refuse them, sends nothing and
// gives None, writing the server's line "Error: Can't create batch: <reason>"; one that cannot
// sends the batch for the server to judge or refuse.
//
// Waiting: every request waits at most the reply time limit (kNetworkReplyTimeoutMs on the
// steady clock unless a test sets another limit or clock), and releases the interpreter lock while
// it connects, sends and waits, so other Python threads (and the interface) go on. A late reply
// closes the connection, and so does a reply whose id is not the request's; the next request
// connects anew (to the address of the last connect, until disconnect), so one lost reply fails one
// request only. Lines from the server are bounded (TransportOptions).
//
// Authentication: connect proves the operator's shared secret (loadNetworkSecret) in the
// protocol's handshake; without one configured only a server without a secret is accepted.
//
// Results: network and server failures never raise: ids and lists give None, the bool methods
// False. Ids the server sends as unsigned 32-bit numbers reach scripts as non-negative ints;
// 4294967295 stands for "none".
//
// Owns: the ControlClient (one connection) and strong references to a task's dict and lists.
// Threads: the interpreter lock is held except while a request runs; one request of an object
// runs at a time (a second thread calling the same object waits for the first).
// Fails: TypeError / ValueError with the messages of the methods and attributes; argument errors
// send nothing.

#include <Python.h>

#include <functional>
#include <string>

#include "network/protocol/control_client.h"
#include "network/protocol/protocol_records.h"

namespace orb {

// Time a request waits for its reply, in milliseconds.
inline constexpr unsigned int kNetworkReplyTimeoutMs = 60000;

class PyNetworkClient {
  public:
    static PyTypeObject* type();
    // The reply time limit of clients made afterwards (tests shorten it).
    static void setReplyTimeout(unsigned int timeoutMs);
    // The clock the reply time limit of clients made afterwards is counted on
    // (ControlClient::setClock); empty, the default, is the steady clock. Tests move their own.
    static void setClock(ControlClient::TimeSource clock);
    // Gives the network root folder below which createBatch reads a batch's project, to judge
    // its files before anything is sent; empty for none.
    using RootSource = std::function<std::string()>;
    // Where every client finds that root when it submits a batch: the program's network setting
    // in the desktop and script modes. None: the process's network root (networkBasePath,
    // tasks/network_base_path.h), which a node's script finds set to the node's root.
    static void setRootSource(RootSource source);
};

class PyNetworkTask {
  public:
    static PyTypeObject* type();
    // The protocol task of a NetworkTask object; false with the Python exception of the first
    // value that does not convert (nothing partial is kept).
    [[nodiscard]] static bool toTask(PyObject* object, NetworkTask& task);
};

}  // namespace orb
