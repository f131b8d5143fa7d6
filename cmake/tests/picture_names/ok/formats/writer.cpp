// A library outside the interface writes files whose names end in .png: no icons.
const char* kDump = "disparity.png";
