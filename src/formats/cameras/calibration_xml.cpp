// The calibration file.
#include "formats/cameras/calibration_xml.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <sstream>
#include <vector>

#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Up to `count` white-space separated numbers; missing or unparsable ones read as 0.
std::vector<double> numbersOf(const std::string& text, std::size_t count) {
    std::istringstream in(text);
    // The classic locale keeps the splitting at white space independent of the program's global
    // locale.
    in.imbue(std::locale::classic());
    std::vector<double> values(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        // Reads a word first and converts it afterwards, so an unparsable word still uses up its
        // place: "3456 x 12" gives 3456, 0, 12.
        std::string word;
        if (!(in >> word)) {
            break;
        }
        values[i] = fromString<double>(word);
    }
    return values;
}

std::string utcDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's structure, not a buffer shared between threads.
    gmtime_r(&now, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions: 100 and 0 stand for
    // January 2000.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The centre-based fields by name.
double* centreField(Calibration& c, const std::string& name) {
    // Member pointers let one static table serve any Calibration. The result points into c and is
    // valid as long as c is; an unknown name gives null, which the loader uses to pass over other
    // elements.
    struct Field {
        const char* name;
        double Calibration::*member;
    };
    static const Field kFields[] = {
        {"f", &Calibration::f},   {"cx", &Calibration::cx}, {"cy", &Calibration::cy},
        {"b1", &Calibration::b1}, {"b2", &Calibration::b2}, {"k1", &Calibration::k1},
        {"k2", &Calibration::k2}, {"k3", &Calibration::k3}, {"k4", &Calibration::k4},
        {"p1", &Calibration::p1}, {"p2", &Calibration::p2}, {"p3", &Calibration::p3},
        {"p4", &Calibration::p4}, {"s1", &Calibration::s1}, {"s2", &Calibration::s2}};
    for (const auto& field : kFields) {
        if (name == field.name) {
            return &(c.*field.member);
        }
    }
    return nullptr;
}

}  // namespace

// Writes the centre-based form. With no fx or fy in it, loadCalibrationXml() takes the branch for
// f and reads p1 and p2 without exchanging them.
void writeCalibrationXml(XMLDocument::Node& element, const Calibration& c) {
    const std::string word = internal::cameraTypeWord(c.type);
    if (!word.empty()) {
        element.addChild("projection", word);
    }
    element.addChild("width", toString(static_cast<unsigned long long>(c.width)));
    element.addChild("height", toString(static_cast<unsigned long long>(c.height)));
    // Written even when it is 0, unlike the terms below; the loader refuses such a file for having
    // no focal length.
    element.addChild("f", toString(c.f));
    const std::pair<const char*, double> terms[] = {
        {"cx", c.cx}, {"cy", c.cy}, {"b1", c.b1}, {"b2", c.b2}, {"k1", c.k1},
        {"k2", c.k2}, {"k3", c.k3}, {"k4", c.k4}, {"p1", c.p1}, {"p2", c.p2},
        {"p3", c.p3}, {"p4", c.p4}, {"s1", c.s1}, {"s2", c.s2}};
    for (const auto& [name, value] : terms) {
        // Zero terms, negative zero included, are left out, while a NaN is written and stays
        // visible in the file.
        if (value != 0 || std::isnan(value)) {
            element.addChild(name, toString(value));
        }
    }
    // Because of the time stamp, two saves of the same calibration can differ in their text.
    element.addChild("date", utcDate());
}

bool saveCalibrationXml(std::ostream& out, const Calibration& calibration) {
    if (!out) {
        return false;
    }
    XMLDocument document("calibration");
    writeCalibrationXml(*document.root, calibration);
    const std::string text = document.toString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing first brings delayed write errors into the stream state that is returned.
    out.flush();
    return static_cast<bool>(out);
}

bool saveCalibrationXml(const std::string& path, const Calibration& calibration) {
    XMLDocument document("calibration");
    writeCalibrationXml(*document.root, calibration);
    return document.save(path);
}

// Accepts three forms: matrices A and K, corner-based fx and fy, and centre-based f. Values
// collect in a local object, so a failed load leaves the caller's calibration as it was.
bool loadCalibrationXml(std::istream& in, Calibration& calibration, std::string* reason) {
    const auto fail = [reason](const std::string& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (!in) {
        return fail("the stream cannot be read");
    }
    XMLDocument document("calibration");
    std::string why;
    if (document.readStream(in, XMLLimits(), &why) != XMLReadStatus::Parsed) {
        return fail(why.empty() ? "the text does not read as XML" : why);
    }
    if (document.root->name != "calibration") {
        return fail("the root element is <" + document.root->name + ">, not <calibration>");
    }
    const XMLDocument::Node& root = *document.root;
    Calibration c;
    // Replaces any default so that a focal length missing from the file is noticed at the end.
    c.f = 0;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "A") {
            // A is a 3x3 matrix in row order. "3460 2 15 0 3450 -8 0 0 1" gives f = 3450, b1 = 10,
            // b2 = 2, cx = 15 and cy = -8; the principal point is already relative to the centre.
            const auto a = numbersOf(child->text, 9);
            c.f = a[4];
            c.b1 = a[0] - a[4];
            c.b2 = a[1];
            c.cx = a[2];
            c.cy = a[5];
        } else if (child->name == "K") {
            const auto k = numbersOf(child->text, 4);
            c.k1 = k[0];
            c.k2 = k[1];
            c.p1 = k[2];
            c.p2 = k[3];
        } else if (child->name == "width") {
            c.width = fromString<unsigned long long>(child->text);
        } else if (child->name == "height") {
            c.height = fromString<unsigned long long>(child->text);
        } else if (child->name == "projection") {
            c.type = internal::cameraTypeFromWord(child->text);
        }
    }
    // A second pass, because the shift of the principal point needs the width and height, which
    // may stand anywhere in the file. If neither fx, fy nor f is present, the values from A and K
    // stand.
    if (root.hasChild("fx") || root.hasChild("fy")) {
        double fx = 0;
        for (std::size_t i = 0; i < root.childCount(); ++i) {
            const auto child = root.child(i);
            const std::string& name = child->name;
            const double value = fromString<double>(child->text);
            if (name == "fx") {
                fx = value;
            } else if (name == "fy") {
                c.f = value;
            } else if (name == "skew") {
                c.b2 = value;
            } else if (name == "p1") {
                c.p2 = value;  // the corner form keeps the tangential terms exchanged
            } else if (name == "p2") {
                c.p1 = value;
            } else if (name != "f" && name != "b1" && name != "b2") {
                // The names f, b1 and b2 are kept out because this form derives them from fx, fy
                // and skew.
                if (double* field = centreField(c, name)) {
                    *field = value;
                }
            }
        }
        // With fx = 3460, fy = 3450, width 4000 and cx = 2010 this gives b1 = 10 and cx = 10. It
        // must follow the loop, when both focal values and the corner-based centre are known.
        c.b1 = fx - c.f;
        c.cx -= static_cast<double>(c.width) * 0.5;
        c.cy -= static_cast<double>(c.height) * 0.5;
    } else if (root.hasChild("f")) {
        for (std::size_t i = 0; i < root.childCount(); ++i) {
            const auto child = root.child(i);
            // Elements such as width or date have no entry in the table and are passed over.
            if (double* field = centreField(c, child->name)) {
                *field = fromString<double>(child->text);
            }
        }
    }
    if (c.f == 0) {
        return fail("the calibration has no focal length");
    }
    calibration = c;
    return true;
}

bool openCalibrationFile(const std::string& path, utf8::ifstream& in) {
    // The check comes before opening, so a path that is not a regular file is refused without
    // being opened.
    std::string refused = nonRegularFileMessage(path);
    if (refused.empty()) {
        in.open(path, std::ios::in | std::ios::binary);
        if (in.is_open()) {
            return true;
        }
        refused = "can't open " + path;
    }
    logErr() << "Can't load calibration: " << refused << std::endl;
    return false;
}

bool loadCalibrationXml(const std::string& path, Calibration& calibration) {
    utf8::ifstream in;
    if (!openCalibrationFile(path, in)) {
        return false;
    }
    LimitedInput bounded(in, kMaxCalibrationFileBytes);
    const bool read = loadCalibrationXml(bounded, calibration);
    // Tested before the parse result is used, so a file cut off at the limit is reported as too
    // large and not just as unreadable.
    if (bounded.exceeded()) {
        logErr() << "Can't load calibration: "
                 << inputLimitMessage(path, static_cast<std::uint64_t>(kMaxCalibrationFileBytes))
                 << std::endl;
        return false;
    }
    return read;
}

}  // namespace orb
