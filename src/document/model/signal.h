#pragma once

// Change signals of the document: a signal holds a list of connections, each calling one
// listener, and emitting calls them in the order they connected, on the emitting thread.
//
// Threads: connect, disconnect and emit may run on any thread at once. Emission copies the list
// under the signal's own mutex and calls the listeners after releasing it, so a listener may
// connect, disconnect (itself included) or edit the document from inside the call; a connection
// removed while an emission runs is not called after its removal.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orb::sigslot {

namespace detail {

// One connection of any arity: the listener it belongs to (for disconnect) and a call.
template <class... Args>
class connection_base {
  public:
    virtual ~connection_base() = default;
    // The listener object whose connections disconnect() removes; may be null.
    virtual const void* getdest() const = 0;
    virtual void emit(Args... args) = 0;
    virtual std::unique_ptr<connection_base> duplicate() const = 0;

    std::atomic<bool> alive{true};
};

// Calls a member function of a listener object. Borrows: the listener, which must disconnect
// before it dies.
template <class L, class... Args>
class connection_member : public connection_base<Args...> {
  public:
    connection_member(L* object, void (L::*method)(Args...)) : object_(object), method_(method) {}
    const void* getdest() const override { return object_; }
    void emit(Args... args) override { (object_->*method_)(args...); }
    std::unique_ptr<connection_base<Args...>> duplicate() const override {
        return std::make_unique<connection_member>(object_, method_);
    }

  private:
    L* object_;
    void (L::*method_)(Args...);
};

// Calls a function object, keyed by an owner pointer for disconnect.
template <class... Args>
class connection_functor : public connection_base<Args...> {
  public:
    connection_functor(const void* owner, std::function<void(Args...)> f)
        : owner_(owner), f_(std::move(f)) {}
    const void* getdest() const override { return owner_; }
    void emit(Args... args) override { f_(args...); }
    std::unique_ptr<connection_base<Args...>> duplicate() const override {
        return std::make_unique<connection_functor>(owner_, f_);
    }

  private:
    const void* owner_;
    std::function<void(Args...)> f_;
};

// The signal of any arity.
template <class... Args>
class signal_base {
  public:
    signal_base() = default;
    signal_base(const signal_base&) = delete;
    signal_base& operator=(const signal_base&) = delete;

    // Appends a connection calling object->method(args...).
    template <class L>
    void connect(L* object, void (L::*method)(Args...)) {
        add(std::make_shared<connection_member<L, Args...>>(object, method));
    }
    // Appends a connection calling f(args...); `owner` identifies it for disconnect.
    void connect(const void* owner, std::function<void(Args...)> f) {
        add(std::make_shared<connection_functor<Args...>>(owner, std::move(f)));
    }
    // Removes every connection of the listener object.
    void disconnect(const void* object) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<connection_base<Args...>>> kept;
        for (auto& c : connections_) {
            if (c->getdest() == object) {
                c->alive = false;
            } else {
                kept.push_back(c);
            }
        }
        connections_.swap(kept);
    }
    // Removes every connection.
    void disconnect_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : connections_) {
            c->alive = false;
        }
        connections_.clear();
    }
    // Number of connections.
    std::size_t connection_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }
    // Calls every connection in connection order with the arguments; no lock is held meanwhile.
    void emit(Args... args) const {
        std::vector<std::shared_ptr<connection_base<Args...>>> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connections_.empty()) {
                return;
            }
            snapshot = connections_;
        }
        for (auto& c : snapshot) {
            if (c->alive) {
                c->emit(args...);
            }
        }
    }
    void operator()(Args... args) const { emit(args...); }

  private:
    void add(std::shared_ptr<connection_base<Args...>> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(c));
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<connection_base<Args...>>> connections_;
};

}  // namespace detail

// The names the document uses: connection interfaces and signals of no, one and two arguments.
using connection_base0 = detail::connection_base<>;
template <class A>
using connection_base1 = detail::connection_base<A>;
template <class A, class B>
using connection_base2 = detail::connection_base<A, B>;
template <class L>
using connection_member0 = detail::connection_member<L>;
template <class L, class A>
using connection_member1 = detail::connection_member<L, A>;
template <class L, class A, class B>
using connection_member2 = detail::connection_member<L, A, B>;

using signal0 = detail::signal_base<>;
template <class A>
using signal1 = detail::signal_base<A>;
template <class A, class B>
using signal2 = detail::signal_base<A, B>;

}  // namespace orb::sigslot
