/*
 * Sets up the program's settings identity and translators when either application object is made,
 * and undoes the translator part when it is destroyed. Both classes share these helpers and route
 * event delivery through one guard, which turns an escaped exception into a printed line.
 * File-scope pointers let other code reach the translators while the object lives.
 */
#include "app/application.h"

#include <cxxabi.h>

#include <QFileOpenEvent>
#include <QIcon>
#include <QSettings>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "foundation/log.h"

namespace orb {

namespace {

// Not owning: they point at members of the living application object and are null outside its
// lifetime.
QTranslator* g_programTranslator = nullptr;
QTranslator* g_qtTranslator = nullptr;

// Turns a name such as "11QMouseEvent" into "QMouseEvent". The demangler allocates its result with
// malloc, hence std::free as the deleter; if it fails, the raw name is used.
std::string typeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && readable ? readable.get() : type.name();
    if (!name.empty() && name[0] == '*') {
        name.erase(0, 1);
    }
    return name;
}

// What both application objects do when made: names, settings format and translators.
void setUp(QCoreApplication& app, QTranslator& program, QTranslator& qt) {
    QCoreApplication::setOrganizationName(kOrganizationName);
    QCoreApplication::setApplicationName(kApplicationName);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Qt searches translators in reverse order of installation, so Qt's own is asked before the
    // program's.
    QCoreApplication::installTranslator(&program);
    QCoreApplication::installTranslator(&qt);
    g_programTranslator = &program;
    g_qtTranslator = &qt;
    (void)app;
}

// Called from the destructor bodies, while the translator members still exist; without the reset
// the accessors would hand out dangling pointers.
void tearDown(QTranslator& program, QTranslator& qt) {
    QCoreApplication::removeTranslator(&program);
    QCoreApplication::removeTranslator(&qt);
    g_programTranslator = nullptr;
    g_qtTranslator = nullptr;
}

// Runs one delivery, turning an escaped exception into a printed line and "not handled".
template <class Deliver>
bool guardedNotify(QObject* receiver, QEvent* event, Deliver&& deliver) {
    // The second handler takes exceptions not derived from std::exception, which carry no text to
    // print.
    try {
        return deliver();
    } catch (const std::exception& e) {
        logErr() << eventErrorText(receiver, event, e.what()) << std::endl;
    } catch (...) {
        logErr() << eventErrorText(receiver, event, "unknown exception") << std::endl;
    }
    return false;
}

}  // namespace

QTranslator* programTranslator() {
    return g_programTranslator;
}

QTranslator* qtTranslator() {
    return g_qtTranslator;
}

// typeid of the dereferenced pointer yields the dynamic type, so a derived event is named as
// itself. Null is tested first because typeid would throw std::bad_typeid on it.
std::string eventErrorText(const QObject* receiver, const QEvent* event, const char* message) {
    const std::string eventType = event != nullptr ? typeName(typeid(*event)) : "null event";
    const std::string receiverType =
        receiver != nullptr ? typeName(typeid(*receiver)) : "null receiver";
    return "Error sending " + eventType + " to " + receiverType + ": " + message;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setUp(*this, programTranslator_, qtTranslator_);
    QIcon icon;
    for (const char* file :
         {":/images/app_icon16.png", ":/images/app_icon32.png", ":/images/app_icon48.png"}) {
        icon.addFile(QString::fromLatin1(file));
    }
    QApplication::setWindowIcon(icon);
}

Application::~Application() {
    tearDown(programTranslator_, qtTranslator_);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    // The qualified call reaches Qt's delivery; an unqualified one would come back to this
    // override and recurse without end.
    return guardedNotify(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

bool Application::event(QEvent* e) {
    // The type check makes the downcast valid, and an empty openDocument is skipped because
    // calling it would throw. The base class gets the event in either case.
    if (e->type() == QEvent::FileOpen && openDocument) {
        openDocument(static_cast<QFileOpenEvent*>(e)->file());
    }
    return QApplication::event(e);
}

CoreApplication::CoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {
    setUp(*this, programTranslator_, qtTranslator_);
}

CoreApplication::~CoreApplication() {
    tearDown(programTranslator_, qtTranslator_);
}

bool CoreApplication::notify(QObject* receiver, QEvent* event) {
    return guardedNotify(receiver, event,
                         [&] { return QCoreApplication::notify(receiver, event); });
}

}  // namespace orb
