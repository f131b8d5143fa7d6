/*
 * Turns metric quantities into short text such as "5 cm". The four unit formatters share one path:
 * an automatic power is first replaced by the one chosen from the value's magnitude, formatNumber
 * then prints the scaled value, and the unit is named from the same power. Number and unit agree
 * only because both use that one power. Nothing is kept between calls.
 */
#include "formats/report/unit_format.h"

#include <cmath>
#include <cstdio>

namespace orb {

int metricPower(double length) {
    const double a = std::fabs(length);
    if (a == 0) {
        return 0;
    }
    if (a >= 1000) {
        return 3;
    }
    if (a >= 1) {
        return 0;
    }
    // 0.0391 falls here and prints as 3.91 cm; the order from large to small lets each test rely
    // on the ones before it having failed.
    if (a >= 0.01) {
        return -2;
    }
    if (a >= 0.00001) {
        return -3;
    }
    if (a >= 0.00000001) {
        return -6;
    }
    return -9;
}

std::string metricUnitName(int power) {
    switch (power) {
        case 3:
            return "km";
        case 0:
            return "m";
        case -2:
            return "cm";
        case -3:
            return "mm";
        case -6:
            return "um";
        case -9:
            return "nm";
        default:
            return "";
    }
}

std::string formatNumber(char format, int precision, double value) {
    const char* pattern = "%.*g";
    if (format == 'f') {
        pattern = "%.*f";
    } else if (format == 'e') {
        pattern = "%.*e";
    }
    // 6 is also what printf uses when no precision is given.
    if (precision < 0) {
        precision = 6;
    }
    if (precision > 30) {
        precision = 30;  // keeps the text within the buffer for any magnitude below
    }
    // The longest case is 'f' with the largest double: a sign, 309 digits, a point and 30
    // decimals, 341 characters and the terminator.
    char text[400];
    std::snprintf(text, sizeof text, pattern, precision, value);
    return text;
}

// The steps are not whole units: km^2 starts at 10000 m^2, which prints as 0.01 km^2.
int areaPower(double area) {
    const double a = std::fabs(area);
    if (a == 0) {
        return 0;
    }
    if (a >= 10000) {
        return 6;
    }
    if (a >= 1) {
        return 0;
    }
    if (a >= 0.0001) {
        return -4;
    }
    if (a >= 1e-8) {
        return -6;
    }
    if (a >= 1e-14) {
        return -12;
    }
    return -18;
}

// Runs opposite to areaPower: the sparser the points, the larger the area they are counted over.
int densityPower(double density) {
    const double a = std::fabs(density);
    if (a == 0) {
        return 0;
    }
    if (a < 0.01) {
        return 6;
    }
    if (a < 10000) {
        return 0;
    }
    if (a < 1000000) {
        return -4;
    }
    if (a < 1e12) {
        return -6;
    }
    if (a < 1e18) {
        return -12;
    }
    return -18;
}

namespace {

// The unit of half an even power squared, or "".
std::string squaredUnit(int power) {
    // Integer division would turn power 1 into 0 and label the value m^2.
    if (power % 2 != 0) {
        return "";
    }
    const std::string name = metricUnitName(power / 2);
    return name.empty() ? name : name + "^2";
}

}  // namespace

std::string formatLength(char format, int precision, int power, double value) {
    if (power == kAutomaticPower) {
        power = metricPower(value);
    }
    return formatNumber(format, precision, value / std::pow(10.0, power)) + " " +
           metricUnitName(power);
}

std::string formatArea(char format, int precision, int power, double value) {
    if (power == kAutomaticPower) {
        power = areaPower(value);
    }
    return formatNumber(format, precision, value / std::pow(10.0, power)) + " " +
           squaredUnit(power);
}

std::string formatResolution(char format, int precision, int power, double value) {
    if (power == kAutomaticPower) {
        power = metricPower(value);
    }
    const std::string name = metricUnitName(power);
    return formatNumber(format, precision, value / std::pow(10.0, power)) + " " +
           (name.empty() ? name : name + "/pix");
}

std::string formatPointDensity(char format, int precision, int power, double value) {
    if (power == kAutomaticPower) {
        power = densityPower(value);
    }
    const std::string unit = squaredUnit(power);
    // The unit is in the denominator, so the value is multiplied: 250000 per m^2 at power -4 gives
    // 25 per cm^2.
    return formatNumber(format, precision, value * std::pow(10.0, power)) + " " +
           (unit.empty() ? unit : "points/" + unit);
}

}  // namespace orb
