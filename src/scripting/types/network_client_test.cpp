#include "scripting/types/network_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/testing/log_capture.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_server.h"
#include "network/protocol/testing/hand_clock.h"
#include "network/protocol/transport_options.h"
#include "scripting/module/testing/python_session.h"
#include "tasks/export/export_tasks.h"

// NetworkClient against a real control server and against hand-driven servers on 127.0.0.1
// (ephemeral ports): one that never answers and one that answers with another id.

namespace orb {
namespace network_client_test {

using testing::pythonNamespace;
using testing::takePythonError;

const char kRaises[] =
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
    "        return\n"
    "    raise AssertionError('no ' + message)\n";

// Runs `code` with NetworkClient, NetworkTask, `address` and the `functions` bound.
std::string run(const std::string& code, const std::string& address = "",
                std::initializer_list<PyMethodDef*> functions = {}) {
    PyObject* globals = pythonNamespace();
    for (PyMethodDef* method : functions) {
        PyObject* function = PyCFunction_New(method, nullptr);
        PyDict_SetItemString(globals, method->ml_name, function);
        Py_DECREF(function);
    }
    PyDict_SetItemString(globals, "NetworkClient",
                         reinterpret_cast<PyObject*>(PyNetworkClient::type()));
    PyDict_SetItemString(globals, "NetworkTask",
                         reinterpret_cast<PyObject*>(PyNetworkTask::type()));
    PyObject* text = PyUnicode_FromString(address.c_str());
    PyDict_SetItemString(globals, "address", text);
    Py_DECREF(text);
    PyObject* result = PyRun_String((kRaises + code).c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

// The clients' reply clock, moved by the script itself (from a thread of its own, while another
// waits in a request), and the replies the hand-driven server has been let send.
struct ScriptClock {
    testing::HandClock clock;
    std::atomic<int> released{0};
    ScriptClock() {
        current = this;
        PyNetworkClient::setClock(clock.source());
        guard_ = std::thread([this] { guard(); });
    }
    ~ScriptClock() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            gone_ = true;
        }
        woken_.notify_one();
        guard_.join();
        PyNetworkClient::setClock({});
        current = nullptr;
    }
    // Holds the reply to the request `id` until the script has released that many replies.
    void waitForRelease(int id) const {
        const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (released.load() < id && std::chrono::steady_clock::now() < cutoff) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static inline ScriptClock* current = nullptr;

  private:
    // A cutoff only: a request that kept the script's own threads from moving the clock ends
    // after 90 s of wall time each, after the script's own waits of a minute have failed (and
    // the test fails on what the script saw).
    void guard() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!woken_.wait_for(lock, std::chrono::seconds(90), [this] { return gone_; })) {
            clock.advance(3600 * 1000);
        }
    }
    std::mutex mutex_;
    std::condition_variable woken_;
    bool gone_ = false;
    std::thread guard_;
};

// Python's face of the ScriptClock: advance(ms), looks(), looks_reach(n), looked() and
// release(); the waits let the interpreter go so that the request's thread can come back.
template <typename Call>
PyObject* withClock(Call&& call) {
    PyThreadState* state = PyEval_SaveThread();
    const long result = call(*ScriptClock::current);
    PyEval_RestoreThread(state);
    return PyLong_FromLong(result);
}
PyObject* clockAdvance(PyObject*, PyObject* ms) {
    const long step = PyLong_AsLong(ms);
    return withClock([step](ScriptClock& c) {
        c.clock.advance(static_cast<int>(step));
        return 0L;
    });
}
PyObject* clockLooks(PyObject*, PyObject*) {
    return withClock([](ScriptClock& c) { return static_cast<long>(c.clock.looks()); });
}
PyObject* clockLooksReach(PyObject*, PyObject* n) {
    const long count = PyLong_AsLong(n);
    return withClock(
        [count](ScriptClock& c) { return static_cast<long>(c.clock.looksReach(count)); });
}
PyObject* clockLooked(PyObject*, PyObject*) {
    return withClock([](ScriptClock& c) { return static_cast<long>(c.clock.looked()); });
}
PyObject* clockRelease(PyObject*, PyObject*) {
    return withClock([](ScriptClock& c) { return static_cast<long>(++c.released); });
}
PyMethodDef kClockMethods[] = {
    {"advance", clockAdvance, METH_O, nullptr},
    {"looks", clockLooks, METH_NOARGS, nullptr},
    {"looks_reach", clockLooksReach, METH_O, nullptr},
    {"looked", clockLooked, METH_NOARGS, nullptr},
    {"release", clockRelease, METH_NOARGS, nullptr},
};

// `run` with the ScriptClock's functions bound too.
std::string runOnClock(const std::string& code, const std::string& address) {
    return run(code, address,
               {&kClockMethods[0], &kClockMethods[1], &kClockMethods[2], &kClockMethods[3],
                &kClockMethods[4]});
}

// A request that no reply answers, on the script's clock: `times_out(call, ms)` runs it while
// a thread of the script moves the clock to a millisecond inside `ms` (the request still waits)
// and then to `ms` (it fails); it gives what the request gave. The request can only end if the
// interpreter ran that thread meanwhile.
const char kTimesOut[] =
    "import threading\n"
    "def times_out(call, ms, answered=None):\n"
    "    seen = []\n"
    "    done = threading.Event()\n"
    "    start = looks()\n"
    "    def mover():\n"
    "        seen.append(bool(looks_reach(start + 1)))\n"  // its time counted from now
    "        advance(ms - 1)\n"
    "        seen.append(bool(looked()))\n"
    "        seen.append(not done.is_set())\n"
    "        if answered is None:\n"
    "            advance(1)\n"
    "        else:\n"
    "            answered()\n"
    "        seen.append(done.wait(60))\n"  // a cutoff only: the request ends by then
    "        advance(60 * ms)\n"            // a request still waiting ends
    "    th = threading.Thread(target=mover)\n"
    "    th.start()\n"
    "    r = call()\n"
    "    done.set()\n"
    "    th.join()\n"
    "    assert seen == [True, True, True, True], seen\n"
    "    return r\n";

// Sets or clears the operator's secret for the test's lifetime.
struct SecretEnvironment {
    explicit SecretEnvironment(const char* secret) {
        ::unsetenv("ORB_NETWORK_SECRET_FILE");
        if (secret != nullptr) {
            ::setenv("ORB_NETWORK_SECRET", secret, 1);
        } else {
            ::unsetenv("ORB_NETWORK_SECRET");
        }
    }
    ~SecretEnvironment() { ::unsetenv("ORB_NETWORK_SECRET"); }
};

// A server without a secret that greets, then reads request lines and answers each with
// reply(request id) once gate(request id) returns (an empty reply: no answer).
class HandDrivenServer {
  public:
    using Reply = std::function<std::string(int id)>;
    using Gate = std::function<void(int id)>;
    explicit HandDrivenServer(Reply reply, Gate gate = {})
        : reply_(std::move(reply)), gate_(std::move(gate)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HandDrivenServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    static void sendAll(int fd, const std::string& text) {
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
    // One connection after another (a client that lost a reply connects anew) until the
    // server goes.
    void serve() {
        while (!stop_) {
            if (readable(fd_, 20)) {
                serveConnection(::accept(fd_, nullptr, nullptr));
            }
        }
    }
    // Until the client closes the connection (a minute of silence at most): the client's own
    // time ends a wait for a reply.
    void serveConnection(int c) {
        sendAll(c, "{\"auth\":\"none\"}\n");
        std::string pending;
        while (readable(c, 60000)) {
            char bytes[4096];
            const ssize_t n = ::recv(c, bytes, sizeof bytes, 0);
            if (n <= 0) {
                break;
            }
            pending.append(bytes, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const size_t at = line.find("\"id\":");
                const std::string reply =
                    at != std::string::npos ? reply_(std::atoi(line.c_str() + at + 5)) : "";
                if (!reply.empty()) {
                    if (gate_) {
                        gate_(std::atoi(line.c_str() + at + 5));
                    }
                    sendAll(c, reply + "\n");
                }
            }
        }
        ::close(c);
    }

    Reply reply_;
    Gate gate_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::string trueReply(int id) {
    return "{\"id\":" + std::to_string(id) + ",\"result\":true}";
}

// A true reply padded to exactly `bytes` bytes (without its line end).
HandDrivenServer::Reply paddedReply(size_t bytes) {
    return [bytes](int id) {
        const std::string head = "{\"id\":" + std::to_string(id) + ",\"pad\":\"";
        const std::string tail = "\",\"result\":true}";
        return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
    };
}

// A control server on loopback speaking the scripts' secret, stopped when it goes.
struct ScriptServer {
    SecretEnvironment secret{"script secret"};
    BatchScheduler scheduler;
    ControlServer server{&scheduler};
    ScriptServer() {
        server.setSecret("script secret");
        EXPECT_TRUE(server.bind("127.0.0.1:0", 5840));
        server.start();
    }
    ~ScriptServer() { server.stop(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

TEST(NetworkClient, DrivesARealControlServerWithTheSharedSecret) {
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient(1, x=2)\n"
                  "assert c.findBatch('a.psx') is None and c.batchList() is None\n"
                  "assert c.pauseBatch(0) is False and c.nodeList() is None\n"
                  "assert c.connect(address)\n"
                  "t = NetworkTask()\n"
                  "t.name = 'BuildDem'\n"
                  "t.params['resolution'] = 0.5\n"
                  "t.chunks = [3, 1, 3]\n"
                  "t.frames.append((1, 0))\n"
                  "assert c.createBatch('sites/a.psx', (t,)) == 0\n"
                  "assert c.createBatch('sites/a.psx', [t]) is None\n"
                  "assert c.findBatch(path='sites/a.psx') == 0\n"
                  "assert c.findBatch('other.psx') is None\n"
                  "assert c.setBatchPriority(0, 2) is True\n"
                  "s = c.batchStatus(0)\n"
                  "assert s['path'] == 'sites/a.psx' and s['priority'] == 2, s\n"
                  "assert s['error_node_id'] == 4294967295 and s['error_message'] == '', s\n"
                  "assert s['error_task'] == '' and s['error_chunk'] == 4294967295, s\n"
                  "assert s['error_frame'] == 4294967295, s\n"
                  "assert s['tasks'][0]['name'] == 'BuildDem', s\n"
                  "assert s['tasks'][0]['params'] == {'resolution': 0.5}, s\n"
                  "assert set(s['tasks'][0]) >= {'workitems_failed', 'workitems_waiting', "
                  "'workitems_working', 'items_done'}\n"
                  "b = c.batchList()\n"
                  "assert len(b) == 1 and b[0]['batch_id'] == 0 and b[0]['path'] == 'sites/a.psx'\n"
                  "assert c.nodeList() == [] and c.refusedNodeList() == []\n"
                  "raises(TypeError, 'pauseBatch() takes at most 1 argument (2 given)', "
                  "lambda: c.pauseBatch(1, 2))\n"
                  "c.disconnect()\n"
                  "assert c.batchList() is None\n",
                  s.address()),
              "");
}

// A call the server refuses returns None or False and says the server's reason on the script's
// error stream: a batch id from before a restart is told why it is gone, a batch without tasks
// that it has none.
TEST(NetworkClient, ARefusedCallSaysTheServersReason) {
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "assert c.batchList() == []\n"
                  "assert c.batchStatus(7) is None\n"
                  "assert c.pauseBatch(7) is False\n"
                  "assert c.createBatch('a.psx', []) is None\n",
                  s.address()),
              "");
    EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Invalid batch id: no batch 7 since the "
                                                "server started at "));
    EXPECT_THAT(log.err(),
                ::testing::HasSubstr("Error: Can't create batch: the batch has no tasks\n"));
    // Each refused call once; the calls that succeeded say nothing.
    std::size_t said = 0;
    for (std::size_t at = log.err().find("Error: "); at != std::string::npos;
         at = log.err().find("Error: ", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 3u) << log.err();
}

// A node makes a batch's tasks by name: a name it would not know is refused at submission,
// before anything is sent, and names the task.
TEST(NetworkClient, CreateBatchRefusesUnknownTaskNames) {
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "good = NetworkTask()\n"
                  "good.name = 'BuildDem'\n"
                  "for name in ['BuildMdl', 'builddem', 'BuildDem ', '', 'Unknown']:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = name\n"
                  "    raises(ValueError, \"unknown task name '%s'\" % name,\n"
                  "           lambda: c.createBatch('sites/a.psx', [good, t]))\n"
                  "assert c.batchList() == [], 'nothing was submitted'\n"
                  "for name in ['BuildDem', 'ExportModel', 'MatchPhotos']:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = name\n"
                  "    if name == 'ExportModel':\n"
                  "        t.params = {'path': 'model.obj'}\n"
                  "    assert c.createBatch('sites/%s.psx' % name, [t]) is not None, name\n"
                  "assert len(c.batchList()) == 3\n",
                  s.address()),
              "");
}

// A task whose parameters every node would refuse (a wrong type, a value out of range, a point
// format its path's extension denies) or ignore (a name the task has not) is refused at
// submission, naming the task and the parameter, before anything is sent; a point export whose
// path alone names its format is taken, as a local export of that path is.
TEST(NetworkClient, CreateBatchRefusesParametersTheNodesWouldRefuse) {
    registerExportTasks();
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "good = NetworkTask()\n"
                  "good.name = 'BuildDem'\n"
                  "cases = [\n"
                  "    ('ExportPoints', {'path': 'cloud.ply', 'format': 1}, 'format',\n"
                  "     'format 1 does not write the format the path\\'s extension names'),\n"
                  "    ('ExportPoints', {'path': 'cloud.txt', 'format': 0}, 'path',\n"
                  "     'Unsupported format: .txt'),\n"
                  "    ('ExportPoints', {'path': 'cloud.ply', 'format': 16}, 'format',\n"
                  "     '16 is outside 0 to 15'),\n"
                  "    ('ExportPoints', {'path': 'cloud.ply', 'binary': 'yes'}, 'binary', ''),\n"
                  "    ('BuildDem', {'resolution': -1.0}, 'resolution', ''),\n"
                  "    ('BuildModel', {'face_cuont': 1}, 'face_cuont',\n"
                  "     'the task has no parameter of that name'),\n"
                  "]\n"
                  "for name, params, key, reason in cases:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = name\n"
                  "    t.params = params\n"
                  "    t.chunks = [0]\n"
                  "    try:\n"
                  "        c.createBatch('sites/a.psx', [good, t])\n"
                  "        raise AssertionError('taken: %r' % params)\n"
                  "    except ValueError as e:\n"
                  "        text = str(e)\n"
                  "        head = \"task '%s': Invalid parameter \\\"%s\\\": \" % (name, key)\n"
                  "        assert text.startswith(head) and reason in text, (text, head)\n"
                  "assert c.batchList() == [], 'nothing was submitted'\n"
                  "for path in ['cloud.ply', 'out/{chunklabel}.las', 'cloud.txt']:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = 'ExportPoints'\n"
                  "    t.params = {'path': path}\n"
                  "    t.chunks = [0]\n"
                  "    assert c.createBatch('sites/%s.psx' % path, [t]) is not None, path\n"
                  "assert len(c.batchList()) == 3\n",
                  s.address()),
              "");
}

// A task whose path names nothing (none, empty, blanks only) would fail on every node in turn:
// it is refused at submission, naming the task and the parameter, before anything is sent; the
// same task with a path is taken.
TEST(NetworkClient, CreateBatchRefusesATaskWhosePathNamesNothing) {
    registerExportTasks();
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "good = NetworkTask()\n"
                  "good.name = 'BuildDem'\n"
                  "cases = [('RunScript', None), ('RunScript', ''), ('RunScript', ' '),\n"
                  "         ('RunScript', '\\t\\n'), ('ExportModel', ''), ('ExportModel', ' '),\n"
                  "         ('ImportCameras', '  ')]\n"
                  "for name, path in cases:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = name\n"
                  "    t.params = {} if path is None else {'path': path}\n"
                  "    why = \"task '%s': Invalid parameter \\\"path\\\": missing\" % name\n"
                  "    raises(ValueError, why,\n"
                  "           lambda: c.createBatch('sites/a.psx', [good, t]))\n"
                  "assert c.batchList() == [], 'nothing was submitted'\n"
                  "taken = [('RunScript', 'job.py'), ('RunScript', ' job.py'),\n"
                  "         ('ExportModel', 'model.obj')]\n"
                  "for i, (name, path) in enumerate(taken):\n"
                  "    t = NetworkTask()\n"
                  "    t.name = name\n"
                  "    t.params = {'path': path}\n"
                  "    assert c.createBatch('sites/%d.psx' % i, [t]) is not None, path\n"
                  "assert len(c.batchList()) == 3\n",
                  s.address()),
              "");
}

// An orthomosaic onto a plane (the plane of a project in local coordinates) goes out with its
// plane, given as whole numbers or as fractions; a plane of another count, or one number, is
// refused naming the key before anything is sent.
TEST(NetworkClient, AnOrthomosaicOntoAPlaneGoesOutWithItsPlane) {
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]\n"
                  "turned = [0.5, -0.75, 0, 12.5, 0.75, 0.5, 0, -3.25, 0, 0, 1, 0, 0, 0, 0, 1]\n"
                  "for i, plane in enumerate([identity, turned]):\n"
                  "    t = NetworkTask()\n"
                  "    t.name = 'BuildOrthomosaic'\n"
                  "    t.params = {'projection_type': 1, 'projection_planar': plane,\n"
                  "                'network_distribute': 1}\n"
                  "    t.frames = [(0, 0)]\n"
                  "    batch = c.createBatch('sites/%d.psx' % i, [t])\n"
                  "    assert batch is not None, plane\n"
                  "    sent = c.batchStatus(batch)['tasks'][0]['params']\n"
                  "    assert sent['projection_planar'] == plane, sent\n"
                  "bad = [([1.0] * 15, 'an array of 15 values'),\n"
                  "       ([1.0] * 17, 'an array of 17 values'), (1.0, 'a floating value')]\n"
                  "for plane, got in bad:\n"
                  "    t = NetworkTask()\n"
                  "    t.name = 'BuildOrthomosaic'\n"
                  "    t.params = {'projection_type': 1, 'projection_planar': plane}\n"
                  "    raises(ValueError, \"task 'BuildOrthomosaic': Invalid parameter \\\"\"\n"
                  "           \"projection_planar\\\": expected 16 numbers, got \" + got,\n"
                  "           lambda: c.createBatch('sites/bad.psx', [t]))\n"
                  "assert len(c.batchList()) == 2\n",
                  s.address()),
              "");
}

// Import Cameras' distortion grids go out as one text joined by ";", each grid a script names
// relatively placed beside the project as its other paths are: a list written so, with a last
// ";" or an empty path between two, and this program's earlier one-path-a-line text alike.
TEST(NetworkClient, ImportCamerasGoesOutWithItsDistortionGridsJoinedBySemicolons) {
    registerExportTasks();
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "cases = [('grids/a.dat;b.dat;', 'sites/grids/a.dat;sites/b.dat'),\n"
                  "         ('a.dat;;b.dat', 'sites/a.dat;;sites/b.dat'),\n"
                  "         ('a.dat;/data/b.dat', 'sites/a.dat;/data/b.dat'),\n"
                  "         ('a.dat\\nb.dat', 'sites/a.dat;sites/b.dat')]\n"
                  "for i, (grids, sent) in enumerate(cases):\n"
                  "    t = NetworkTask()\n"
                  "    t.name = 'ImportCameras'\n"
                  "    t.params = {'path': 'cams.dat', 'format': 1, 'distortion_grids': grids}\n"
                  "    t.chunks = [0]\n"
                  "    batch = c.createBatch('sites/%d.psx' % i, [t])\n"
                  "    assert batch is not None, grids\n"
                  "    params = c.batchStatus(batch)['tasks'][0]['params']\n"
                  "    assert params['distortion_grids'] == sent, (grids, params)\n"
                  "    assert params['path'] == 'sites/cams.dat', params\n"
                  "assert len(c.batchList()) == len(cases)\n",
                  s.address()),
              "");
}

// The task list given a str (a task's name, a path) is refused naming the argument, by position
// or by name, never read as a list of its characters; so is one task not in a list. Nothing is
// sent. A tuple or any other iterable of tasks is a list.
TEST(NetworkClient, CreateBatchRefusesTextForItsTaskList) {
    ScriptServer s;
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "t = NetworkTask()\n"
                  "t.name = 'BuildDem'\n"
                  "refused = [\n"
                  "    (lambda: c.createBatch('a.psx', 'BuildDem'), 'str'),\n"
                  "    (lambda: c.createBatch('a.psx', tasks='BuildDem'), 'str'),\n"
                  "    (lambda: c.createBatch('a.psx', ''), 'str'),\n"
                  "    (lambda: c.createBatch('a.psx', t), 'Orbisculp.NetworkTask'),\n"
                  "    (lambda: c.createBatch('a.psx', 7), 'int'),\n"
                  "]\n"
                  "for call, kind in refused:\n"
                  "    raises(TypeError, \"argument 'tasks' must be a list, not \" + kind, call)\n"
                  "raises(ValueError, 'sequence element is not a NetworkTask object',\n"
                  "       lambda: c.createBatch('a.psx', ['BuildDem']))\n"
                  "assert c.batchList() == [], 'nothing was submitted'\n"
                  "assert c.createBatch('a.psx', (t,)) is not None\n"
                  "assert c.createBatch('b.psx', (x for x in [t])) is not None\n"
                  "assert len(c.batchList()) == 2\n",
                  s.address()),
              "");
}

TEST(NetworkClient, WithoutTheServersSecretItDoesNotConnect) {
    SecretEnvironment secret(nullptr);
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret("server only");
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect('127.0.0.1', " +
                  std::to_string(server.port()) +
                  ") is False\n"
                  "assert c.batchList() is None\n"),
              "");
    server.stop();
}

TEST(NetworkClient, ASilentServerTimesOutWhileOtherThreadsRun) {
    SecretEnvironment secret(nullptr);
    HandDrivenServer server([](int) { return std::string(); });
    PyNetworkClient::setReplyTimeout(800);
    ScriptClock clock;
    testing::LogCapture log;
    // Its own 0.8 s, not the minute of a client without the setting; and the other thread ran
    // meanwhile (a request that held the interpreter could not see its time pass).
    EXPECT_EQ(runOnClock(std::string(kTimesOut) +
                             "c = NetworkClient()\n"
                             "assert c.connect(address, 1)\n"  // the port in the address wins
                             "r = times_out(lambda: c.pauseBatch(0), 800)\n"
                             "assert r is False, r\n"
                             // anew, and not answered either
                             "assert times_out(lambda: c.findBatch('a.psx'), 800) is None\n"
                             "c.disconnect()\n",
                         server.address()),
              "");
    EXPECT_NE(log.out().find("no reply to pauseBatch in time"), std::string::npos) << log.out();
    PyNetworkClient::setReplyTimeout(kNetworkReplyTimeoutMs);
}

// A reply lost on its way: that request fails once its time is up, and the next one connects
// anew and is answered; a client the script disconnected stays so.
TEST(NetworkClient, AfterALostReplyTheNextRequestConnectsAnew) {
    SecretEnvironment secret(nullptr);
    HandDrivenServer server([](int id) { return id == 1 ? std::string() : trueReply(id); });
    PyNetworkClient::setReplyTimeout(800);
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "assert c.pauseBatch(0) is False\n"
                  "assert c.pauseBatch(0) is True\n"
                  "assert c.resumeNode(1) is True\n"
                  "c.disconnect()\n"
                  "assert c.resumeNode(1) is False\n",
                  server.address()),
              "");
    EXPECT_THAT(log.out(), ::testing::HasSubstr("no reply to pauseBatch in time"));
    EXPECT_THAT(log.out(), ::testing::HasSubstr("connecting anew to " + server.address()));
    PyNetworkClient::setReplyTimeout(kNetworkReplyTimeoutMs);
}

TEST(NetworkClient, AReplyWithAnotherIdFailsAndDisconnects) {
    SecretEnvironment secret(nullptr);
    HandDrivenServer server([](int id) { return trueReply(id + 100); });
    testing::LogCapture log;
    EXPECT_EQ(run("c = NetworkClient()\n"
                  "assert c.connect(address)\n"
                  "assert c.resumeNode(3) is False\n"
                  "assert c.abortNode(3) is False\n"
                  "c.disconnect()\n",
                  server.address()),
              "");
    EXPECT_NE(log.out().find("reply to resumeNode has the wrong id"), std::string::npos)
        << log.out();
}

// The reply sent when a millisecond of the limit is left is taken; one sent at the limit is not.
TEST(NetworkClient, AReplyJustInsideTheTimeLimitArrives) {
    SecretEnvironment secret(nullptr);
    ScriptClock clock;
    HandDrivenServer server(&trueReply, [&clock](int id) { clock.waitForRelease(id); });
    PyNetworkClient::setReplyTimeout(1500);
    testing::LogCapture log;
    EXPECT_EQ(runOnClock(std::string(kTimesOut) +
                             "c = NetworkClient()\n"
                             "assert c.connect(address)\n"
                             "assert times_out(lambda: c.pauseNode(1), 1500, release) is True\n"
                             "assert times_out(lambda: c.pauseNode(2), 1500, release) is True\n"
                             "assert times_out(lambda: c.pauseNode(3), 1500) is False\n"
                             "c.disconnect()\n",
                         server.address()),
              "");
    EXPECT_THAT(log.out(), ::testing::HasSubstr("no reply to pauseNode in time"));
    clock.released = 1000;  // the server's held reply goes, to a closed connection
    PyNetworkClient::setReplyTimeout(kNetworkReplyTimeoutMs);
}

TEST(NetworkClient, ReplyLinesAreBoundedByTheTransportLimit) {
    SecretEnvironment secret(nullptr);
    const size_t limit = TransportOptions().maxLineBytes;
    {
        HandDrivenServer server(paddedReply(limit));
        EXPECT_EQ(run("c = NetworkClient()\n"
                      "assert c.connect(address)\n"
                      "assert c.abortBatch(0) is True\n"
                      "c.disconnect()\n",
                      server.address()),
                  "");
    }
    {
        testing::LogCapture log;
        HandDrivenServer server(paddedReply(limit + 1));
        EXPECT_EQ(run("c = NetworkClient()\n"
                      "assert c.connect(address)\n"
                      "assert c.abortBatch(0) is False\n"
                      "assert c.abortBatch(0) is False\n",  // disconnected: fails at once
                      server.address()),
                  "");
    }
}

TEST(NetworkTask, AttributesAndTheConversionsRefusedBeforeSending) {
    SecretEnvironment secret(nullptr);
    EXPECT_EQ(run("t = NetworkTask()\n"
                  "assert t.name == '' and t.params == {} and t.chunks == [] and t.frames == []\n"
                  "p = t.params\n"
                  "p['a'] = 1\n"
                  "assert t.params == {'a': 1}\n"
                  "d = {'b': 2}\n"
                  "t.params = d\n"
                  "assert t.params is d\n"
                  "raises(TypeError, 'expected string value', lambda: setattr(t, 'name', 1))\n"
                  "raises(TypeError, 'expected dict value', lambda: setattr(t, 'params', []))\n"
                  "raises(TypeError, 'expected list value', lambda: setattr(t, 'chunks', (1,)))\n"
                  "raises(TypeError, 'expected list value', lambda: setattr(t, 'frames', None))\n"
                  "raises(TypeError, 'expected list value', lambda: delattr(t, 'frames'))\n"
                  "raises(TypeError, 'expected string value', lambda: delattr(t, 'name'))\n"
                  "c = NetworkClient()\n"
                  "raises(TypeError, \"argument 'tasks' must be a list, not int\", "
                  "lambda: c.createBatch('a', 5))\n"
                  "raises(ValueError, 'sequence element is not a NetworkTask object', "
                  "lambda: c.createBatch('a', {'x': t}))\n"
                  "t.params = {1: 2}\n"
                  "raises(TypeError, 'invalid key type', lambda: c.createBatch('a', [t]))\n"
                  "t.params = {}\n"
                  "t.frames = [(1, 2, 3)]\n"
                  "raises(TypeError, 'value is not a tuple with 2 indices', "
                  "lambda: c.createBatch('a', [t]))\n"
                  "t.frames = []\n"
                  "assert c.createBatch('a', []) is None\n"),
              "");
}

}  // namespace network_client_test
}  // namespace orb
