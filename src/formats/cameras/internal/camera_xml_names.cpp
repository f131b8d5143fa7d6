#include "formats/cameras/internal/camera_xml_names.h"

namespace orb::internal {

namespace {

struct TypeWord {
    Calibration::Type type;
    const char* word;
};

constexpr TypeWord kTypeWords[] = {
    {Calibration::frame, "frame"},
    {Calibration::fisheye, "fisheye"},
    {Calibration::spherical, "spherical"},
    {Calibration::transverse_spherical, "transverse_spherical"},
    {Calibration::cylindrical, "cylindrical"},
    {Calibration::transverse_cylindrical, "transverse_cylindrical"},
};

}  // namespace

std::string cameraTypeWord(Calibration::Type type) {
    for (const auto& entry : kTypeWords) {
        if (entry.type == type) {
            return entry.word;
        }
    }
    return {};
}

Calibration::Type cameraTypeFromWord(const std::string& word) {
    for (const auto& entry : kTypeWords) {
        if (word == entry.word) {
            return entry.type;
        }
    }
    return Calibration::frame;
}

}  // namespace orb::internal
