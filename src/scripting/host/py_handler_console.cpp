/*
 * Answers a script's requests to the application without a graphical interface: questions are
 * printed to the log and answered by words read from an input stream, while views, menus and
 * console contents get empty or false results. The question methods share one path, prompt() and
 * then a read, and the end of input gives an empty word or false. Settings and the current
 * document are only stored here, behind atomics and a mutex. Jobs run directly on the calling
 * thread, with Progress turning their percentages into calls of the script's function.
 */
#include "scripting/host/py_handler_console.h"

#include <cstdlib>
#include <iostream>
#include <limits>

#include "foundation/log.h"
#include "scripting/module/script_output.h"

namespace orb {

// Maps a job's 0 to 100 onto the current subrange: with from 50 and to 100, 20 percent is reported
// as 50 + 50 * 20 / 100 = 60. The unmapped value is kept so that checkAborted() can send it
// through the same mapping again.
void PyHandlerConsole::Progress::setProgress(double percent) const {
    last = percent;
    if (function) {
        function(from + (to - from) * percent / 100);
    }
}

// The bounds are on the overall scale and replace the earlier ones; subranges do not nest.
void PyHandlerConsole::Progress::setSubrange(double a, double b) const {
    from = a;
    to = b;
}

void PyHandlerConsole::Progress::setStatus(const char*) const {}

void PyHandlerConsole::Progress::checkAborted() const {
    // The script's progress callable decides about aborting: ask it again.
    setProgress(last);
}

// The stream is held by reference and must outlive this object.
PyHandlerConsole::PyHandlerConsole(std::istream& in, std::function<void()> onQuit)
    : in_(in), onQuit_(std::move(onQuit)) {}

PyHandlerConsole::PyHandlerConsole() : PyHandlerConsole(std::cin) {}

void PyHandlerConsole::prompt(const std::string& label) {
    if (!label.empty()) {
        logOut() << label << std::endl;
        // The question is seen before the answer is read, on the script's stream too.
        pyFlushHeldOutput();
    }
}

// Reads up to the next white space and leaves the rest for the next question: "a b" answers two of
// them. At the end of input the result is empty.
std::string PyHandlerConsole::readWord() {
    std::string word;
    if (!(in_ >> word)) {
        word.clear();
    }
    return word;
}

bool PyHandlerConsole::getInt(const std::string& label, int32_t& value) {
    prompt(label);
    // Read into a local first, because a failed >> stores a number in its target; the caller's
    // value must stay unchanged when false is returned.
    int32_t answer = 0;
    if (in_ >> answer) {
        value = answer;
        return true;
    }
    // After input such as "abc" the stream refuses further reads until cleared, and the word would
    // still be waiting for the next question. At the end of input the state is left as it is, so
    // later questions fail too.
    if (!in_.eof()) {
        in_.clear();
        (void)readWord();  // drop the word that was not a number
    }
    return false;
}

bool PyHandlerConsole::getFloat(const std::string& label, double& value) {
    prompt(label);
    double answer = 0;
    if (in_ >> answer) {
        value = answer;
        return true;
    }
    // Same recovery as in getInt(): clear the error, then drop the word.
    if (!in_.eof()) {
        in_.clear();
        (void)readWord();
    }
    return false;
}

// Reports success even at the end of input, where value becomes empty.
bool PyHandlerConsole::getString(const std::string& label, std::string& value) {
    prompt(label);
    value = readWord();
    return true;
}

CoordinateSystem PyHandlerConsole::getCoordinateSystem(const std::string& label,
                                                       const CoordinateSystem&) {
    prompt(label);
    CoordinateSystem crs;
    if (!crs.init(readWord())) {
        return CoordinateSystem();  // what a failed read left half filled is not handed out
    }
    return crs;
}

std::string PyHandlerConsole::getOpenFileName(const std::string& hint) {
    prompt(hint);
    return readWord();
}

std::vector<std::string> PyHandlerConsole::getOpenFileNames(const std::string& hint) {
    std::vector<std::string> names;
    for (;;) {
        prompt(hint);
        std::string name = readWord();
        // A word is empty only when the read fails. Blank lines are skipped as white space, so the
        // list ends with the input and not with an empty line.
        if (name.empty()) {
            return names;
        }
        names.push_back(std::move(name));
    }
}

std::string PyHandlerConsole::getSaveFileName(const std::string& hint) {
    prompt(hint);
    return readWord();
}

std::string PyHandlerConsole::getExistingDirectory(const std::string& hint) {
    prompt(hint);
    return readWord();
}

void PyHandlerConsole::messageBox(const std::string& message) {
    logOut() << message << std::endl;
}

bool PyHandlerConsole::getViewpoint(Viewpoint&) {
    return false;
}

bool PyHandlerConsole::setViewpoint(const Viewpoint&) {
    return false;
}

std::string PyHandlerConsole::consoleContents() {
    return {};
}

void PyHandlerConsole::clearConsole() {}

uint32_t PyHandlerConsole::gpuMask() {
    return gpuMask_.load();
}

void PyHandlerConsole::setGpuMask(uint32_t mask) {
    gpuMask_.store(mask);
}

int32_t PyHandlerConsole::cpuCoresInactive() {
    return cpuCoresInactive_.load();
}

void PyHandlerConsole::setCpuCoresInactive(int32_t count) {
    cpuCoresInactive_.store(count);
}

// Hands out a shared pointer copied under the lock, so the caller's document stays alive even if
// setDocument() replaces it meanwhile.
std::shared_ptr<Workspace> PyHandlerConsole::document() {
    std::lock_guard<std::mutex> lock(documentMutex_);
    return document_;
}

void PyHandlerConsole::setDocument(const std::shared_ptr<Workspace>& document) {
    std::lock_guard<std::mutex> lock(documentMutex_);
    document_ = document;
}

std::string PyHandlerConsole::version() {
    return pyHandlerVersion();
}

// The job is finished when this returns. The callback lives on this stack frame, so a job must not
// keep a reference to it.
void PyHandlerConsole::runWithProgress(const Job& job, const ProgressFunction& progress) {
    const Progress callback(progress);
    job(callback);
}

void PyHandlerConsole::update() {}

void PyHandlerConsole::quit() {
    // With a handler installed, quit() returns to its caller once the handler does. Without one,
    // the process ends here with exit code 0.
    if (onQuit_) {
        onQuit_();
        return;
    }
    std::exit(0);
}

Image PyHandlerConsole::captureModelView(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return Image();
}

void PyHandlerConsole::addMenuItem(const std::shared_ptr<PyAction>&, const std::string&,
                                   const std::string&, const std::string&) {}

void PyHandlerConsole::addMenuSeparator(const std::string&) {}

}  // namespace orb
