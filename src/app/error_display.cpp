/*
 * Turns a caught exception into a line on the error log and, if a box function is installed, a
 * warning box. Errors held in an exception_ptr are rethrown to recover their type, then take the
 * same path as direct ones. The installed function is shared between threads, so a mutex guards
 * it.
 */
#include "app/error_display.h"

#include <QCoreApplication>

#include <mutex>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "foundation/exceptions.h"
#include "foundation/log.h"

namespace orb {

namespace {

std::mutex g_boxMutex;
WarningBox g_box;

void showWarningBox(const std::string& text, bool translate) {
    WarningBox box;
    {
        std::lock_guard<std::mutex> lock(g_boxMutex);
        // Copied so the box runs unlocked: a modal box may stay open long, and one calling
        // installWarningBox would otherwise deadlock.
        box = g_box;
    }
    if (!box) {
        return;
    }
    if (translate && QCoreApplication::instance() != nullptr) {
        box(QCoreApplication::translate("Errors", text.c_str()).toStdString());
    } else {
        box(text);
    }
}

}  // namespace

std::string errorBoxText(const std::exception& e) {
    // The dynamic type, compared exactly: a std::overflow_error, though derived from
    // std::runtime_error, falls through to "Unexpected error".
    const std::type_info& t = typeid(e);
    if (t == typeid(aborted)) {
        return "Aborted by user";
    }
    if (t == typeid(std::bad_alloc)) {
        return "Not enough memory";
    }
    if (t == typeid(std::runtime_error)) {
        return e.what();
    }
    if (t == typeid(opencl_not_found)) {
        return "OpenCL not supported";
    }
    if (t == typeid(disk_io_error)) {
        return "Error reading project";
    }
    if (t == typeid(vertical_datum_missing)) {
        return "Unsupported vertical datum";
    }
    if (t == typeid(vertical_datum_range)) {
        return "Vertical datum out of range";
    }
    return "Unexpected error";
}

void printError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

void showError(const std::exception& e) {
    printError(e);
    // A plain runtime_error shows its own what(), which is not looked up for translation.
    showWarningBox(errorBoxText(e), typeid(e) != typeid(std::runtime_error));
}

void showUnexpectedError() {
    showWarningBox("Unexpected error", true);
}

void showError(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showError(e);
    } catch (...) {
        logErr() << "Error: unexpected error" << std::endl;
        showUnexpectedError();
    }
}

WarningBox installWarningBox(WarningBox box) {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    std::swap(g_box, box);
    return box;
}

}  // namespace orb
