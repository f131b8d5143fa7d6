#pragma once

// Blocks an object's change notifications for a scope and restores the earlier state when the
// scope ends, exceptions included. Works with every document object that has
// `bool blockNotifications(bool)` returning the previous value (chunk, frame, camera, sensor,
// point cloud, document root...).
//
// Threads: the blocker belongs to the thread that owns the object for the scope.

namespace orb {

template <class T>
class NotificationBlock {
  public:
    explicit NotificationBlock(T& object)
        : object_(object), previous_(object.blockNotifications(true)) {}
    ~NotificationBlock() { (void)object_.blockNotifications(previous_); }
    NotificationBlock(const NotificationBlock&) = delete;
    NotificationBlock& operator=(const NotificationBlock&) = delete;

  private:
    T& object_;
    bool previous_;
};

}  // namespace orb
