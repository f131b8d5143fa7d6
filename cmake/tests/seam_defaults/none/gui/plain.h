#pragma once

// Virtual methods, but nothing installs the class process-wide.
class Plain {
  public:
    virtual void nothing() {}
};

// A setter of a function that is no std::function seam.
using Callback = void (*)(int);
void setCallback(Callback callback);
