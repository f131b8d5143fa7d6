#pragma once
// No setter of any state: an object's member only.
class Box {
  public:
    void setSize(int size);
};
