// The stereo tests' device finder, compiled once more into this library's test program so that
// the depth tests run their device workers on the same device (PoCL's CPU device included).
#include "dense/stereo/testing/ocl_test_device.cpp"
