#pragma once
// Hooks of every form the check takes: a free function, a template, a static member.
#include <functional>

using Runner = std::function<void()>;
Runner installRunner(Runner runner);
template <typename Make>
auto installLayer(const Make& make) {
    return make();
}

class View {
  public:
    static void setDropHandler(Runner handler);
    // Not hooks: an object's own member, and a name in a comment: installNothing(
    void installBlocks(int count);
};
