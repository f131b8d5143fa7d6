#include "document/model/sensor_labels.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace orb {

namespace {

// Default stream formatting of a double (the digits of %g), independent of the global locale.
std::string focalText(double focalLength) {
    // A NaN from a runtime 0/0 carries the sign bit on common hardware; the stream would write
    // "-nan" for it.
    if (std::isnan(focalLength)) {
        return "nan";
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << focalLength;
    return out.str();
}

}  // namespace

std::string makeSensorLabel(const std::string& model, double focalLength) {
    std::string label = model;
    // NaN compares unequal to 0 and is written, so that a broken EXIF rational stays visible.
    if (focalLength != 0) {
        const std::string focal = focalText(focalLength) + " mm";
        label = label.empty() ? focal : label + " (" + focal + ")";
    }
    if (label.empty()) {
        label = kUnknownSensorLabel;
    }
    return label;
}

}  // namespace orb
