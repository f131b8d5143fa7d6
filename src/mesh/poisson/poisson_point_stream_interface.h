#pragma once

// PoissonPointStreamInterface: the oriented point source that a reconstruction reads in several
// passes, with reset in between: positions in the solver's unit cube, unit normals. The front end
// (the mesh builders) implements it over a dense cloud or the tie points; the solver sees only
// positions and normals, colours stay with the front end.
//
// Threads: one reader at a time. Fails: implementations say.

#include <cstdint>

namespace orb {

class PoissonPointStreamInterface {
  public:
    virtual ~PoissonPointStreamInterface() = default;
    // Back to the first point.
    virtual void reset() = 0;
    // The next point's position and normal (three floats each) and colour (red, green, blue);
    // false when the stream is exhausted.
    virtual bool nextPoint(float position[3], float normal[3], std::uint8_t colour[3]) = 0;
};

}  // namespace orb
