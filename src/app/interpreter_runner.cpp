#include "app/interpreter_runner.h"

#include "scripting/host/py_interpreter.h"

#include "scripting/module/py_handler.h"

namespace orb {

bool InterpreterScriptRunner::runScript(const std::shared_ptr<Workspace>& document,
                                        const std::vector<std::string>& words) {
    PyInterpreter& python = PyInterpreter::instance();
    if (words.empty() || !python.isInitialized()) {
        return false;
    }
    const PyInterpreter::ScopedLock lock;
    const std::shared_ptr<PyHandler> handler = pyHandler();
    // A step on the document the host already shows (the interface's open project) leaves the
    // host alone: what the script opens or saves there stays what the interface shows.
    const std::shared_ptr<Workspace> previous = handler ? handler->document() : nullptr;
    const bool swap = handler && previous != document;
    if (swap) {
        handler->setDocument(document);
    }
    const bool ran = python.runScript(words[0], words);
    if (swap) {
        handler->setDocument(previous);
    }
    return ran;
}

}  // namespace orb
