#pragma once

// cv::imread for peer oracles, loaded when first called. Linking OpenCV's image codecs brings in
// GDAL and with it about a hundred more shared libraries, which cost every start of a test
// program about a quarter of a second of processor time; CTest starts a test program once per
// test, so the codecs are opened only by the tests that read an image through OpenCV. The images
// read are exactly those of cv::imread: it is OpenCV's own function.
//
// Include only from a testing/*.cpp that already includes OpenCV's core header. Fails:
// std::logic_error when the codecs library or its imread can't be found.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace orb::testing {

// The value of cv::IMREAD_GRAYSCALE, whose header belongs to the codecs.
constexpr int kImreadGrayscale = 0;

inline cv::Mat opencvImread(const std::string& path, int flags) {
    using Imread = cv::Mat (*)(const cv::String&, int);
    static const Imread imread = [] {
        // The codecs library of the OpenCV version whose headers this file was compiled with.
        // OpenCV's shared object version is the major version and two digits of the minor one
        // (4.6 gives "406").
        const std::string minor = std::to_string(CV_VERSION_MINOR);
        const std::string name = "libopencv_imgcodecs.so." + std::to_string(CV_VERSION_MAJOR) +
                                 (minor.size() < 2 ? "0" : "") + minor;
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            return Imread(nullptr);
        }
        // cv::imread(const cv::String&, int), cv::String being std::string since OpenCV 4.
        return reinterpret_cast<Imread>(::dlsym(
            library, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"));
    }();
    if (imread == nullptr) {
        throw std::logic_error("OpenCV's image codecs (libopencv-imgcodecs) can't be loaded");
    }
    return imread(path, flags);
}

}  // namespace orb::testing
