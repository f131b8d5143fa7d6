#pragma once

// Orbisculp.Application: the scripting face of the program that runs the script. Every method
// and attribute forwards to the installed host callbacks (PyHandler, scripting/module/
// py_handler.h), so one script runs in the interface (dialogs, the model view) and on a network
// node (prompts on the terminal, no model view). The module makes one object, `Orbisculp.app`;
// scripts may make more (the type is creatable and subclassable).
//
// Menu items: addMenuItem wraps the callable in a PyActionInstance (scripting/module/py_action.h)
// that the object's list and the host's menu entry own together, so dropping the Application
// object that added an item never leaves the entry with a destroyed action.
//
// Owns: the list of actions it added. Threads: with the interpreter lock held, on the thread that
// runs scripts (the interface thread in the interface). Fails: RuntimeError "Null handler"
// without an installed host; TypeError "func parameter must be callable", "integer value
// expected", "expected CoordinateSystem object"; ValueError "incorrect mode"; a native exception
// of the host becomes its mapped Python exception.

#include <Python.h>

namespace orb {

class PyApplication {
  public:
    // The type object, built on the first call (borrowed). Building it registers it as the type
    // Viewpoint(app) accepts.
    static PyTypeObject* type();
    // A new Application object (new reference).
    static PyObject* create();
};

}  // namespace orb
