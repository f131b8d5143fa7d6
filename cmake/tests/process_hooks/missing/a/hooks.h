#pragma once
// Setters of every form the check takes: a free function, a template, a static member, whatever
// they are named after "set" or "install" and whatever they return.
#include <functional>
#include <memory>

using Runner = std::function<void()>;
Runner installRunner(Runner runner);
template <typename Make>
auto installLayer(const Make& make) {
    return make();
}
std::function<bool(int, const char*)> setOutputPlaceChooser(std::function<bool(int)> chooser);
[[nodiscard]] bool setCurrentView(const int& view);

struct Hooks {};
class View {
  public:
    static void setDropHandler(Runner handler);
    static void setHooks(std::shared_ptr<Hooks> hooks);
    static std::function<void()> setRunner(std::function<void()> runner);
    // Not setters: an object's own member, and a name in a comment: installNothing(
    void installBlocks(int count);
};

// Not setters of the process: one that sets on the object it is handed, and one listed among
// the exceptions.
void setCoefficients(Hooks& hooks, const double* values);
void setKeepAlive(int socket);

// Registrations and a class's bare install set process-wide state too.
void registerMakers(Runner maker);
class Successions {
  public:
    static void install(Runner next);
};

// Not declarations: a comment that a backslash carries on to the next line, \
void setOldRunner(Runner runner);
// and the text of a raw string.
inline const char* kHelp = R"(
void setFromHelp(Runner runner);
)";

// A "/*" in a line comment (files named src/*.h) opens no block comment: this is a setter.
void setAfterGlob(Runner runner);
/* A block comment after it. */
