#pragma once

// The program's application object: Application (a QApplication) in the interface mode, its
// twin CoreApplication (a QCoreApplication, no display needed) in the server, node and script
// modes. main makes exactly one, after the command line has been read.
//
// Both set the organisation "Kestrin" and the application name "Orbisculp Pro", under which the
// settings live (QSettings, INI files: on Linux ~/.config/Kestrin/Orbisculp Pro.ini), and own
// the two translators that loadTranslations (data_folders.h) fills: the program's and Qt's,
// installed for the object's whole life.
//
// Exceptions from event handlers: Qt cannot carry an exception through its event loop, so
// notify catches it, prints "Error sending <event type> to <receiver type>: <message>" on the
// error stream and reports the event as not handled; the loop keeps running (unsaved work is not
// lost to a terminate).
//
// Threads: the thread that made it (the main thread). Owns: the two translators.

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include <functional>
#include <string>

namespace orb {

// The organisation and application names of the settings store.
constexpr const char* kOrganizationName = "Kestrin";
constexpr const char* kApplicationName = "Orbisculp Pro";

// The translators of whichever application object exists (null when none does).
QTranslator* programTranslator();
QTranslator* qtTranslator();

// The message notify prints for an exception that escaped an event handler: "Error sending ",
// the event's type name, " to ", the receiver's type name, ": " and the message.
std::string eventErrorText(const QObject* receiver, const QEvent* event, const char* message);

class Application : public QApplication {
  public:
    // argc by reference: Qt removes its own options from argv.
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // What an open-document request of the operating system (QEvent::FileOpen) calls with the
    // file; empty until the main window installs it, so such a request opens nothing before.
    std::function<void(const QString&)> openDocument;

  protected:
    bool event(QEvent* event) override;

  private:
    QTranslator programTranslator_;
    QTranslator qtTranslator_;
};

class CoreApplication : public QCoreApplication {
  public:
    CoreApplication(int& argc, char** argv);
    ~CoreApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    QTranslator programTranslator_;
    QTranslator qtTranslator_;
};

}  // namespace orb
