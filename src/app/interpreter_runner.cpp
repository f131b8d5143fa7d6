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
    std::shared_ptr<Workspace> previous;
    if (handler) {
        previous = handler->document();
        handler->setDocument(document);
    }
    const bool ran = python.runScript(words[0], words);
    if (handler) {
        handler->setDocument(previous);
    }
    return ran;
}

}  // namespace orb
