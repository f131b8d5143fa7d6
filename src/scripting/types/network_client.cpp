/*
 * Lets Python scripts drive a network processing server: one type wraps a ControlClient, the other
 * a task description made of a name and Python containers. A client call parses its arguments with
 * the interpreter lock held, runs the request through unlocked() without it, and builds Python
 * objects from the plain C++ reply once it is held again. createBatch() converts, checks and
 * rebases the tasks before sending them. The reply timeout, clock and root source are
 * process-wide: the first two are given to a client when it is created, the third is read at each
 * batch creation.
 */
#include "scripting/types/network_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "network/jobs/batch_outputs.h"
#include "network/protocol/control_client.h"
#include "network/protocol/network_ports.h"
#include "network/protocol/transport_options.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/script_output.h"
#include "scripting/module/type_machinery.h"
#include "tasks/network_base_path.h"
#include "tasks/task.h"
#include "tasks/task_params.h"
#include "tasks/task_registry.h"

namespace orb {

namespace network_client_slots {

// What scripts read where the server names no batch or node.
constexpr uint32_t kNoId = 4294967295u;

// Read once per client, in clientNew(): a change reaches clients created afterwards and leaves
// existing ones as they are. A single integer needs no mutex beside the atomic.
std::atomic<unsigned int> replyTimeoutMs{kNetworkReplyTimeoutMs};
std::mutex clockMutex;
ControlClient::TimeSource replyClock;  // guarded by clockMutex

std::mutex rootMutex;
PyNetworkClient::RootSource rootSource;  // guarded by rootMutex

// The root a client reads a batch's project below: the program's source, else the process's.
std::string clientRoot() {
    // The source is copied under the mutex and called after its release, so a slow source doesn't
    // block setRootSource(), and one that itself calls setRootSource() doesn't deadlock on the
    // non-recursive mutex.
    PyNetworkClient::RootSource source;
    {
        const std::lock_guard<std::mutex> lock(rootMutex);
        source = rootSource;
    }
    return source ? source() : networkBasePath();
}

// One per Python NetworkClient. The interpreter lock can't protect the client during a request,
// because unlocked() gives it up; the mutex takes over, so two Python threads sharing an object
// have their requests run one after the other.
struct ClientHolder {
    std::mutex mutex;  // one request at a time while the interpreter lock is released
    ControlClient client;
};

// The dict and the lists are kept as the Python objects the script sees; toTask() converts them
// when a batch is created. The references start null, which lets the destructor run on a holder
// that was filled halfway. It drops Python references, so it needs the interpreter lock.
struct TaskHolder {
    std::string name;
    PyObject* params = nullptr;  // strong references
    PyObject* chunks = nullptr;
    PyObject* frames = nullptr;
    ~TaskHolder() {
        Py_XDECREF(params);
        Py_XDECREF(chunks);
        Py_XDECREF(frames);
    }
};

// Runs `request` on the object's client without the interpreter lock.
template <class Request>
auto unlocked(PyObject* self, Request&& request) {
    // The request must not touch Python objects, as it runs without the interpreter lock; callers
    // copy strings out beforehand. It also has to return a value, because the answer is stored
    // before it is passed on: clientDisconnect() returns a 0 for this reason.
    ClientHolder* holder = pyHolderOf<ClientHolder>(self);
    std::string refusal;
    auto result = [&] {
        PyThreadState* state = PyEval_SaveThread();
        // A destructor and not a plain call, so that the interpreter lock is held again even when
        // the request throws: the code that handles the exception goes on to use Python.
        struct Restore {
            PyThreadState* state;
            ~Restore() { PyEval_RestoreThread(state); }
        } restore{state};
        // Taken after the interpreter lock was given up and, as the later declared local, released
        // before Restore takes that lock back. So a thread here holds neither lock while it waits
        // for the other, and the two can't deadlock; nor does waiting for another request stop the
        // other Python threads.
        std::lock_guard<std::mutex> lock(holder->mutex);
        auto answer = request(holder->client);
        // Read under the same mutex as the request; after its release another thread's request
        // could have replaced the text.
        refusal = holder->client.refusal();
        return answer;
    }();
    // A call the server refused says why, as the module's other failures do (with the
    // interpreter held again, since the message goes to the script's streams).
    if (!refusal.empty()) {
        logErr() << "Error: " << refusal << std::endl;
    }
    return result;
}

PyObject* uintId(int id) {
    // Negative ids mean none: -1 becomes 4294967295, while 7 stays 7. Scripts get a non-negative
    // integer in either case.
    return pyFromInt(id < 0 ? kNoId : static_cast<uint32_t>(id));
}

// --- dicts of replies ---

// Sets d[key] = value, taking the value's reference; false when either failed.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // A null value comes from a converter that failed and left its exception set. Passing it on as
    // false lets a chain of put() calls joined by && stop at the first failure, so no later
    // converter runs with an exception pending.
    if (value == nullptr) {
        return false;
    }
    const bool ok = PyDict_SetItemString(dict, key, value) == 0;
    Py_DECREF(value);
    return ok;
}

PyObject* fromTaskProgress(const ControlClient::TaskProgress& t) {
    PyObject* d = PyDict_New();
    if (d == nullptr) {
        return nullptr;
    }
    // The keys are what scripts look up and differ from the struct's names in places: nodes_failed
    // appears as workitems_failed, nodes_active as workitems_working.
    const bool ok =
        put(d, "name", pyFromString(t.name)) && put(d, "params", pyFromParams(t.params)) &&
        put(d, "status", pyFromStatus(t.status)) && put(d, "progress", pyFromDouble(t.progress)) &&
        put(d, "time_elapsed", pyFromDouble(t.time_elapsed)) &&
        put(d, "time_left", pyFromDouble(t.time_left)) &&
        put(d, "items_total", pyFromInt(t.items_total)) &&
        put(d, "items_done", pyFromInt(t.items_done)) &&
        put(d, "workitems_failed", pyFromInt(t.nodes_failed)) &&
        put(d, "workitems_waiting", pyFromInt(t.nodes_waiting)) &&
        put(d, "workitems_working", pyFromInt(t.nodes_active));
    if (!ok) {
        Py_DECREF(d);
        return nullptr;
    }
    return d;
}

PyObject* fromBatchStatus(const ControlClient::BatchStatus& s) {
    PyObject* d = PyDict_New();
    PyObject* tasks = PyList_New(0);
    bool ok = d != nullptr && tasks != nullptr;
    // `ok` also ends the loop, so one failed task stops the conversion; t may be null then, which
    // Py_XDECREF accepts.
    for (size_t i = 0; ok && i < s.tasks.size(); ++i) {
        PyObject* t = fromTaskProgress(s.tasks[i]);
        ok = t != nullptr && PyList_Append(tasks, t) == 0;
        Py_XDECREF(t);
    }
    // `tasks` goes in without put(), because this function drops its own reference below in both
    // outcomes; put() would release it a second time.
    ok = ok && put(d, "path", pyFromString(s.path)) && put(d, "status", pyFromStatus(s.status)) &&
         put(d, "priority", pyFromInt(s.priority)) &&
         PyDict_SetItemString(d, "tasks", tasks) == 0 &&
         put(d, "error_time", pyFromInt(static_cast<uint32_t>(s.errorTime))) &&
         put(d, "error_node_id", uintId(s.errorNodeId)) &&
         put(d, "error_message", pyFromString(s.errorMessage)) &&
         put(d, "error_task", pyFromString(s.errorTask)) &&
         put(d, "error_chunk", uintId(s.errorChunk)) && put(d, "error_frame", uintId(s.errorFrame));
    Py_XDECREF(tasks);
    if (!ok) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

PyObject* fromBatchInfo(const ControlClient::BatchInfo& b) {
    PyObject* d = PyDict_New();
    // The nested task dict is converted inside the chain: when fromTaskProgress() gives null,
    // put() returns false and the outer dict is dropped with the exception still set.
    const bool ok = d != nullptr && put(d, "batch_id", uintId(b.batch_id)) &&
                    put(d, "path", pyFromString(b.path)) &&
                    put(d, "status", pyFromStatus(b.status)) &&
                    put(d, "priority", pyFromInt(b.priority)) &&
                    put(d, "time_started", pyFromInt(static_cast<int64_t>(b.time_started))) &&
                    put(d, "task", fromTaskProgress(b.task));
    if (!ok) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

PyObject* fromNodeInfo(const ControlClient::NodeInfo& n) {
    PyObject* d = PyDict_New();
    const bool ok =
        d != nullptr && put(d, "hostname", pyFromString(n.hostname)) &&
        put(d, "node_id", uintId(n.node_id)) && put(d, "version", pyFromString(n.version)) &&
        put(d, "status", pyFromStatus(n.status)) && put(d, "priority", pyFromInt(n.priority)) &&
        put(d, "batch_id", uintId(n.batch_id)) && put(d, "progress", pyFromDouble(n.progress)) &&
        put(d, "task_name", pyFromString(n.taskName)) &&
        put(d, "task_params", pyFromParams(n.taskParams)) &&
        put(d, "error_count", pyFromInt(n.error_count)) &&
        put(d, "error_time", pyFromInt(static_cast<uint32_t>(n.errorTime))) &&
        put(d, "error_batch_id", uintId(n.errorBatchId)) &&
        put(d, "error_message", pyFromString(n.errorMessage));
    if (!ok) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

PyObject* fromRefusedNode(const ControlClient::RefusedNodeInfo& n) {
    PyObject* d = PyDict_New();
    const bool ok = d != nullptr && put(d, "address", pyFromString(n.address)) &&
                    put(d, "version", pyFromString(n.version)) &&
                    put(d, "reason", pyFromString(n.reason)) &&
                    put(d, "nodes_version", pyFromString(n.nodesVersion)) &&
                    put(d, "count", pyFromInt(static_cast<uint32_t>(n.count))) &&
                    put(d, "first_time", pyFromInt(static_cast<uint32_t>(n.firstTime))) &&
                    put(d, "last_time", pyFromInt(static_cast<uint32_t>(n.lastTime)));
    if (!ok) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

template <class Item, class Convert>
PyObject* listOf(const std::vector<Item>& items, Convert convert) {
    // An empty reply gives an empty list, which a script can tell from the None of a failed
    // request. When the list itself can't be made, the loop is skipped and null is returned with
    // the exception set.
    PyObject* list = PyList_New(0);
    for (size_t i = 0; list != nullptr && i < items.size(); ++i) {
        PyObject* item = convert(items[i]);
        if (item == nullptr || PyList_Append(list, item) != 0) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return list;
}

// --- NetworkClient ---

PyObject* clientNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] {
        // Constructor arguments are ignored. Timeout and clock are set before the object reaches
        // the script, so its first connect() already runs with them.
        auto* holder = new ClientHolder;
        holder->client.setReplyTimeout(replyTimeoutMs.load());
        {
            const std::lock_guard<std::mutex> lock(clockMutex);
            holder->client.setClock(replyClock);
        }
        return pyCreateWith(type, holder);
    });
}

PyObject* clientConnect(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* host = nullptr;
        int port = kDefaultControlPort;
        if (!pyParseArguments(args, keywords, "s|i:connect", {"host", "port"}, &host, &port)) {
            return nullptr;
        }
        std::string secret;
        // Loaded with the interpreter lock still held, since a failure is written to the script's
        // error stream. It ends in False like a failed connection, not in an exception.
        try {
            secret = loadNetworkSecret();
        } catch (const std::exception& e) {
            pyWriteStderr(std::string("Error: ") + e.what() + "\n");
            Py_RETURN_FALSE;
        }
        // Copied, because `host` points into a Python string that belongs to the arguments, and
        // the request runs without the interpreter lock.
        const std::string address = host;
        const bool connected = unlocked(self, [&](ControlClient& client) {
            // Set in the same request as connect(), so no other thread's request on this object
            // falls between the two.
            client.setSecret(secret);
            return client.connect(address, port);
        });
        return pyFromBool(connected);
    });
}

PyObject* clientDisconnect(PyObject* self, PyObject*) {
    return pyGuard([&] {
        unlocked(self, [](ControlClient& client) {
            client.disconnect();
            return 0;
        });
        Py_RETURN_NONE;
    });
}

// The keys of the parameters a task exchanges as file paths, and how each joins its paths, from
// its own description.
class PathKeys final : public PartialParamVisitor {
  public:
    std::map<std::string, PathsJoin> keys;
    void paths(const char* key, std::vector<std::string>&, PathsJoin join) override {
        // The paths argument is ignored: it belongs to a newly made task, whereas the values to
        // rebase come from the script's parameters.
        keys[key] = join;
    }
};

// A relative path a script gives a task names a file beside the project, as it would in a local
// run: it is put in the project's folder as the batch names it. The node still resolves the
// result against its root and refuses what leads outside it. Absolute paths and paths that begin
// with a field ({projectfolder}...) stay as given.
void placeBesideProject(NetworkTask& task, const std::string& projectPath) {
    const std::size_t slash = projectPath.find_last_of('/');
    if (slash == std::string::npos) {
        return;  // the project lies in the root: relative paths are beside it already
    }
    // The slash stays on the folder: for site/scan.prj the folder is site/, so out/mesh.obj
    // becomes site/out/mesh.obj, while /data/mesh.obj and {projectfolder}/mesh.obj pass unchanged.
    const std::string folder = projectPath.substr(0, slash + 1);
    // A task of that name is created just to ask which of its parameters are paths; where none can
    // be created, the parameters stay untouched.
    const std::shared_ptr<AbstractTask> described = createTask(task.name);
    if (described == nullptr) {
        return;
    }
    PathKeys visitor;
    described->visitParams(visitor);
    for (const auto& [key, join] : visitor.keys) {
        const auto found = task.params.find(key);
        if (found == task.params.end() || found->second.type() != Variant::String) {
            continue;
        }
        // One text may hold several paths. It is split and joined again by the same rule, so that
        // the later paths get the folder in front as well as the first, and empty entries stay
        // empty.
        std::vector<std::string> paths = splitPathsText(found->second.toString(), join);
        for (std::string& path : paths) {
            if (!path.empty() && path.front() != '/' && path.front() != '{') {
                path = folder + path;
            }
        }
        found->second = Variant(joinPathsText(paths, join));
    }
}

PyObject* clientCreateBatch(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        PyObject* tasksObject = nullptr;
        if (!pyParseArguments(args, keywords, "sO:createBatch", {"path", "tasks"}, &path,
                              &tasksObject)) {
            return nullptr;
        }
        // A str is no task, and never the list of its characters.
        if (!pyRefuseText(tasksObject, "tasks")) {
            return nullptr;
        }
        PyObject* sequence = pySequenceItems(tasksObject, "argument is not a sequence");
        if (sequence == nullptr) {
            // A TypeError is reworded to name the argument and the given type, as in: argument
            // 'tasks' must be a list, not int. Other exceptions pass through unchanged.
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "argument 'tasks' must be a list, not %.50s",
                             Py_TYPE(tasksObject)->tp_name);
            }
            return nullptr;
        }
        std::vector<NetworkTask> tasks;
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(sequence, i);
            // Instances of subclasses pass too. The items are borrowed from `sequence`, so it is
            // released on the error paths just before returning and otherwise after the loop, once
            // the tasks are plain C++ values.
            if (!PyObject_TypeCheck(item, PyNetworkTask::type())) {
                Py_DECREF(sequence);
                PyErr_SetString(PyExc_ValueError, "sequence element is not a NetworkTask object");
                return nullptr;
            }
            NetworkTask task;
            if (!PyNetworkTask::toTask(item, task)) {
                Py_DECREF(sequence);
                return nullptr;
            }
            // A task its nodes would refuse (an unknown name, parameters its own loading
            // rejects) would fail on every node in turn and end the batch only after its
            // retries: refused before anything is sent.
            if (const std::string refused = taskRefusal(task.name, task.params); !refused.empty()) {
                Py_DECREF(sequence);
                PyErr_SetString(PyExc_ValueError, refused.c_str());
                return nullptr;
            }
            // Comes after the refusal check, which thus sees the parameters as the script gave
            // them, and before the judgement below, which needs the paths as the server will get
            // them.
            placeBesideProject(task, path);
            tasks.push_back(std::move(task));
        }
        Py_DECREF(sequence);
        const std::string batchPath = path;
        // Judged here when this client can read the project below its root, with the server's
        // words: nothing is sent of a batch the server would refuse for its files. Otherwise the
        // server judges it, or refuses it unjudged.
        if (const std::string root = clientRoot(); !root.empty()) {
            // Runs with the interpreter lock held. A judgement that couldn't be made (`judged`
            // false) falls through to the server; a refusal gives None with the reason in the log,
            // unlike the ValueError of a bad task.
            const BatchOutputJudgement judged = judgeBatchOutputs(root, batchPath, tasks);
            if (judged.judged && !judged.refusal.empty()) {
                logErr() << "Error: Can't create batch: " << judged.refusal << std::endl;
                Py_RETURN_NONE;
            }
        }
        const int id = unlocked(
            self, [&](ControlClient& client) { return client.createBatch(batchPath, tasks); });
        // A negative id is the client's failure answer. The reason, when the client has one, was
        // already written by unlocked().
        if (id < 0) {
            Py_RETURN_NONE;
        }
        return uintId(id);
    });
}

PyObject* clientFindBatch(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        if (!pyParseArguments(args, keywords, "s:findBatch", {"path"}, &path)) {
            return nullptr;
        }
        const std::string batchPath = path;
        const int id =
            unlocked(self, [&](ControlClient& client) { return client.findBatch(batchPath); });
        if (id < 0) {
            Py_RETURN_NONE;
        }
        return uintId(id);
    });
}

using IdRequest = bool (ControlClient::*)(int);

// Shared body of the six methods that take one id and answer with a boolean. `format` carries the
// Python method name after the colon, for the error messages of argument parsing, and `key` the
// keyword a script may use in place of a position.
PyObject* idCall(PyObject* self, PyObject* args, PyObject* keywords, const char* format,
                 const char* key, IdRequest request) {
    return pyGuard([&]() -> PyObject* {
        int id = 0;
        if (!pyParseArguments(args, keywords, format, {key}, &id)) {
            return nullptr;
        }
        return pyFromBool(
            unlocked(self, [&](ControlClient& client) { return (client.*request)(id); }));
    });
}

// Pastes one name three ways: into the function's name, the parse format and the member pointer.
// With pauseBatch it yields client_pauseBatch(), which parses by i:pauseBatch and calls
// ControlClient::pauseBatch. The method table below refers to the pasted names, so renaming one
// here means renaming it there.
#define ORB_ID_METHOD(name, key)                                                    \
    PyObject* client_##name(PyObject* self, PyObject* args, PyObject* keywords) {   \
        return idCall(self, args, keywords, "i:" #name, key, &ControlClient::name); \
    }
ORB_ID_METHOD(pauseBatch, "batch_id")
ORB_ID_METHOD(resumeBatch, "batch_id")
ORB_ID_METHOD(abortBatch, "batch_id")
ORB_ID_METHOD(pauseNode, "node_id")
ORB_ID_METHOD(resumeNode, "node_id")
ORB_ID_METHOD(abortNode, "node_id")
#undef ORB_ID_METHOD

using PriorityRequest = bool (ControlClient::*)(int, int);

// Like idCall(), for two integers. The id comes first and the priority second in the parse format,
// the keyword list and the member function alike; swapping them in one place would still compile,
// since both are int.
PyObject* priorityCall(PyObject* self, PyObject* args, PyObject* keywords, const char* format,
                       const char* key, PriorityRequest request) {
    return pyGuard([&]() -> PyObject* {
        int id = 0;
        int priority = 0;
        if (!pyParseArguments(args, keywords, format, {key, "priority"}, &id, &priority)) {
            return nullptr;
        }
        return pyFromBool(
            unlocked(self, [&](ControlClient& client) { return (client.*request)(id, priority); }));
    });
}

PyObject* clientSetBatchPriority(PyObject* self, PyObject* args, PyObject* keywords) {
    return priorityCall(self, args, keywords, "ii:setBatchPriority", "batch_id",
                        &ControlClient::setBatchPriority);
}

PyObject* clientSetNodePriority(PyObject* self, PyObject* args, PyObject* keywords) {
    return priorityCall(self, args, keywords, "ii:setNodePriority", "node_id",
                        &ControlClient::setNodePriority);
}

PyObject* clientBatchStatus(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        int id = 0;
        if (!pyParseArguments(args, keywords, "i:batchStatus", {"batch_id"}, &id)) {
            return nullptr;
        }
        // A plain C++ struct filled without the interpreter lock; the dict is built from it
        // afterwards, when the lock is held again. A false answer leaves the struct unused and
        // gives None.
        ControlClient::BatchStatus status;
        if (!unlocked(self,
                      [&](ControlClient& client) { return client.getBatchStatus(id, status); })) {
            Py_RETURN_NONE;
        }
        return fromBatchStatus(status);
    });
}

PyObject* clientBatchList(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        ControlClient::BatchList list;
        // False gives None; a reply without batches is a success and gives an empty list.
        if (!unlocked(self, [&](ControlClient& client) { return client.listBatches(list); })) {
            Py_RETURN_NONE;
        }
        return listOf(list, fromBatchInfo);
    });
}

PyObject* clientNodeList(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        ControlClient::NodeList list;
        if (!unlocked(self, [&](ControlClient& client) { return client.listNodes(list); })) {
            Py_RETURN_NONE;
        }
        return listOf(list, fromNodeInfo);
    });
}

PyObject* clientRefusedNodeList(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        ControlClient::RefusedNodeList list;
        if (!unlocked(self, [&](ControlClient& client) { return client.listRefusedNodes(list); })) {
            Py_RETURN_NONE;
        }
        return listOf(list, fromRefusedNode);
    });
}

// METH_KEYWORDS functions take three arguments, but the table's field has the type of a
// two-argument function. The flags tell Python how to make the call; the step through void (*)()
// keeps compilers from warning about the mismatched cast.
#define ORB_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&f))

// Python keeps pointers into this table for as long as the type lives, so it has static storage.
// The flags must match the function: METH_VARARGS | METH_KEYWORDS for those wrapped in ORB_KW,
// METH_NOARGS for those with two parameters. The null entry ends the table.
PyMethodDef clientMethods[] = {
    {"connect", ORB_KW(clientConnect), METH_VARARGS | METH_KEYWORDS,
     "connect(host, port=5840)\n\nConnect to the server.\n\n:arg host: Server hostname.\n"
     ":type host: string\n:arg port: Communication port.\n:type port: int\n"
     ":return: Success of operation.\n:rtype: boolean"},
    {"disconnect", clientDisconnect, METH_NOARGS, "disconnect()\n\nDisconnect from the server."},
    {"createBatch", ORB_KW(clientCreateBatch), METH_VARARGS | METH_KEYWORDS,
     "createBatch(path, tasks)\n\n"
     "Create new batch.\n\n"
     ":arg path: Project path relative to the root folder.\n:type path: string\n"
     ":arg tasks: List of processing tasks to execute. A task given chunks runs on every frame of"
     " them; a relative file path among its parameters names a file beside the project. A task"
     " whose name or parameters its nodes would refuse or ignore (a parameter name the task has"
     " not) raises ValueError naming it, and nothing is sent. A batch whose files the server"
     " would refuse (two tasks or chunks writing one file, a name no file can have) gives None"
     " with the server's reason, judged here when the project can be read below the network"
     " root of this program's settings, else by the server.\n"
     ":type tasks: list of :class:`NetworkTask`\n"
     ":return: Batch id, None when the server refuses the batch.\n:rtype: int"},
    {"findBatch", ORB_KW(clientFindBatch), METH_VARARGS | METH_KEYWORDS,
     "findBatch(path)\n\n"
     "Get batch id based on project path.\n\n"
     ":arg path: Project path as the batch names it.\n:type path: string\n"
     ":return: Batch id, None when there is no such batch.\n:rtype: int"},
    {"pauseBatch", ORB_KW(client_pauseBatch), METH_VARARGS | METH_KEYWORDS,
     "pauseBatch(batch_id)\n\n"
     "Pause batch processing.\n\n"
     ":arg batch_id: Batch id.\n:type batch_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"resumeBatch", ORB_KW(client_resumeBatch), METH_VARARGS | METH_KEYWORDS,
     "resumeBatch(batch_id)\n\n"
     "Resume batch processing.\n\n"
     ":arg batch_id: Batch id.\n:type batch_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"abortBatch", ORB_KW(client_abortBatch), METH_VARARGS | METH_KEYWORDS,
     "abortBatch(batch_id)\n\n"
     "Abort batch.\n\n"
     ":arg batch_id: Batch id.\n:type batch_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"pauseNode", ORB_KW(client_pauseNode), METH_VARARGS | METH_KEYWORDS,
     "pauseNode(node_id)\n\n"
     "Pause node processing.\n\n"
     ":arg node_id: Node id.\n:type node_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"resumeNode", ORB_KW(client_resumeNode), METH_VARARGS | METH_KEYWORDS,
     "resumeNode(node_id)\n\n"
     "Resume node processing.\n\n"
     ":arg node_id: Node id.\n:type node_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"abortNode", ORB_KW(client_abortNode), METH_VARARGS | METH_KEYWORDS,
     "abortNode(node_id)\n\n"
     "Abort node.\n\n"
     ":arg node_id: Node id.\n:type node_id: int\n:return: Success of operation.\n:rtype: bool"},
    {"setBatchPriority", ORB_KW(clientSetBatchPriority), METH_VARARGS | METH_KEYWORDS,
     "setBatchPriority(batch_id, priority)\n\n"
     "Set batch priority.\n\n"
     ":arg batch_id: Batch id.\n:type batch_id: int\n:arg priority: Priority (higher runs first).\n"
     ":type priority: int\n:return: Success of operation.\n:rtype: bool"},
    {"setNodePriority", ORB_KW(clientSetNodePriority), METH_VARARGS | METH_KEYWORDS,
     "setNodePriority(node_id, priority)\n\n"
     "Set node priority.\n\n"
     ":arg node_id: Node id.\n:type node_id: int\n"
     ":arg priority: Priority (higher gets work first).\n:type priority: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"batchStatus", ORB_KW(clientBatchStatus), METH_VARARGS | METH_KEYWORDS,
     "batchStatus(batch_id)\n\n"
     "Get batch status.\n\n"
     ":arg batch_id: Batch id.\n:type batch_id: int\n"
     ":return: The batch's status, None when the server does not answer. Its last error is"
     " error_message, with error_time, error_node_id, and the work item that failed:"
     " error_task (the task's name), error_chunk and error_frame (4294967295 for none).\n"
     ":rtype: dict"},
    {"batchList", clientBatchList, METH_NOARGS,
     "batchList()\n\nGet list of batches.\n\n:rtype: list"},
    {"nodeList", clientNodeList, METH_NOARGS, "nodeList()\n\nGet list of nodes.\n\n:rtype: list"},
    {"refusedNodeList", clientRefusedNodeList, METH_NOARGS,
     "refusedNodeList()\n\nGet list of the nodes the server refused lately (a node of another"
     " version than the registered nodes', one of an older version): per address, version and"
     " reason a dict of address, version, reason, nodes_version (the registered nodes' version"
     " it differs from, or empty), count, first_time and last_time (seconds since 1970), the"
     " latest first. None when the server does not answer or keeps no such list.\n\n"
     ":rtype: list"},
    {nullptr, nullptr, 0, nullptr},
};

// --- NetworkTask ---

TaskHolder& taskOf(PyObject* self) {
    return *pyHolderOf<TaskHolder>(self);
}

PyObject* taskNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        auto* holder = new TaskHolder;
        holder->params = PyDict_New();
        holder->chunks = PyList_New(0);
        holder->frames = PyList_New(0);
        // Checked together after the three attempts: the destructor skips null members and
        // releases those that were made. The exception of the failed allocation stays set.
        if (holder->params == nullptr || holder->chunks == nullptr || holder->frames == nullptr) {
            delete holder;
            return nullptr;
        }
        return pyCreateWith(type, holder);
    });
}

PyObject* getName(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(taskOf(self).name); });
}

int setName(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // A null value stands for `del task.name`, which is refused like a non-string. The text
        // belongs to the Python string and is copied into the holder below.
        const char* text =
            value != nullptr && PyUnicode_Check(value) ? PyUnicode_AsUTF8(value) : nullptr;
        if (text == nullptr) {
            // Drops an encoding error PyUnicode_AsUTF8 may have raised, for example for a lone
            // surrogate, so that scripts see one message.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected string value");
            return -1;
        }
        taskOf(self).name = text;
        return 0;
    });
}

PyObject* getStored(PyObject* stored) {
    // Hands out the stored object itself, not a copy: task.params['x'] = 1 changes the task. A
    // getter owes its caller a new reference, hence the increment.
    Py_INCREF(stored);
    return stored;
}

// A null value means the attribute is being deleted, which is refused: the getters and toTask()
// rely on these members being non-null. Just the container's type is checked on assignment; its
// contents are judged by toTask() when a batch is created.
int setStored(PyObject*& stored, PyObject* value, bool ok, const char* message) {
    if (value == nullptr || !ok) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_INCREF(value);
    // Stores the new object before releasing the old one. Releasing can run arbitrary Python code,
    // which would otherwise find a dangling pointer in the task.
    Py_SETREF(stored, value);
    return 0;
}

PyObject* getParams(PyObject* self, void*) {
    return getStored(taskOf(self).params);
}
int setParams(PyObject* self, PyObject* value, void*) {
    // `value` is tested first, as the argument is evaluated before setStored() can look for null
    // and PyDict_Check() would read through it. Subclasses of dict pass.
    return setStored(taskOf(self).params, value, value != nullptr && PyDict_Check(value),
                     "expected dict value");
}
PyObject* getChunks(PyObject* self, void*) {
    return getStored(taskOf(self).chunks);
}
int setChunks(PyObject* self, PyObject* value, void*) {
    return setStored(taskOf(self).chunks, value, value != nullptr && PyList_Check(value),
                     "expected list value");
}
PyObject* getFrames(PyObject* self, void*) {
    return getStored(taskOf(self).frames);
}
int setFrames(PyObject* self, PyObject* value, void*) {
    return setStored(taskOf(self).frames, value, value != nullptr && PyList_Check(value),
                     "expected list value");
}

PyGetSetDef taskGetSet[] = {
    {"name", getName, setName, "Task name.\n\n:type: string", nullptr},
    {"params", getParams, setParams, "Task parameters.\n\n:type: dict", nullptr},
    {"chunks", getChunks, setChunks, "List of chunks.\n\n:type: list", nullptr},
    {"frames", getFrames, setFrames, "List of frames.\n\n:type: list", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace network_client_slots

void PyNetworkClient::setReplyTimeout(unsigned int timeoutMs) {
    network_client_slots::replyTimeoutMs.store(timeoutMs);
}

void PyNetworkClient::setClock(ControlClient::TimeSource clock) {
    const std::lock_guard<std::mutex> lock(network_client_slots::clockMutex);
    network_client_slots::replyClock = std::move(clock);
}

// Takes effect with the next createBatch(), also on existing clients, because clientRoot() asks
// for the source each time. An empty source brings back networkBasePath().
void PyNetworkClient::setRootSource(RootSource source) {
    const std::lock_guard<std::mutex> lock(network_client_slots::rootMutex);
    network_client_slots::rootSource = std::move(source);
}

PyTypeObject* PyNetworkClient::type() {
    using namespace network_client_slots;
    // Built once, on the first call; later calls return the same pointer. Py_TPFLAGS_BASETYPE lets
    // scripts derive from the type, and pyDeallocate has to name the holder type that clientNew()
    // allocates.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ClientHolder>)},
            {Py_tp_doc, const_cast<char*>(
                            "NetworkClient class provides access to the network processing server "
                            "and allows to create and manage tasks.")},
            {Py_tp_new, reinterpret_cast<void*>(&clientNew)},
            {Py_tp_methods, clientMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.NetworkClient", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyTypeObject* PyNetworkTask::type() {
    using namespace network_client_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<TaskHolder>)},
            {Py_tp_doc, const_cast<char*>("NetworkTask class contains information about network "
                                          "task and its parameters.")},
            {Py_tp_new, reinterpret_cast<void*>(&taskNew)},
            {Py_tp_getset, taskGetSet},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.NetworkTask", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

// Turns the script's containers into plain C++ values that can be used without the interpreter
// lock. On false an exception is set and `task` is untouched, because the work goes into `result`
// and is moved over at the end.
bool PyNetworkTask::toTask(PyObject* object, NetworkTask& task) {
    using namespace network_client_slots;
    const TaskHolder* holder = pyCastTo<TaskHolder>(object, type());
    if (holder == nullptr) {
        PyErr_SetString(PyExc_ValueError, "sequence element is not a NetworkTask object");
        return false;
    }
    NetworkTask result;
    result.name = holder->name;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(holder->params, &position, &key, &value)) {
        // Keys must be text: {1: 'x'} ends in TypeError. The name is borrowed from the key object,
        // which the dict keeps alive during this step.
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (name == nullptr) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "invalid key type");
            return false;
        }
        Variant v;
        if (!pyToVariant(value, v)) {
            return false;
        }
        result.params[name] = v;
    }
    std::vector<int32_t> chunks;
    if (!pyToIntVector(holder->chunks, chunks)) {
        return false;
    }
    result.chunks.insert(chunks.begin(), chunks.end());
    std::vector<std::pair<int32_t, int32_t>> frames;
    if (!pyToIndexPairList(holder->frames, frames)) {
        return false;
    }
    // Groups the flat pairs by chunk: [(0, 3), (0, 5), (2, 1)] puts 3 and 5 under chunk 0 and 1
    // under chunk 2.
    for (const auto& [chunk, frame] : frames) {
        result.frames[chunk].insert(frame);
    }
    task = std::move(result);
    return true;
}

}  // namespace orb
