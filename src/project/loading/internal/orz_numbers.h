#pragma once

// The numbers of an element of a zipped project's doc.xml (its text and its attributes), as its
// readers take them. A number that does not parse reads as 0, as everywhere in that file.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text_form.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb::internal {

// The first N numbers of the text, up to the first word that is no number; missing ones are 0.
template <std::size_t N>
std::array<double, N> numbersOrZero(const std::string& text) {
    std::vector<double> list;
    fromString(text, list);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N && i < list.size(); ++i) {
        out[i] = list[i];
    }
    return out;
}

// The attribute as an integer; the text `def` stands in for an absent one.
inline int intAttribute(const std::shared_ptr<XMLDocument::Node>& e, const char* name,
                        const char* def) {
    return fromString<int>(e->attribute(name, def));
}

// The attribute as a real; 0 when absent.
inline double realAttribute(const std::shared_ptr<XMLDocument::Node>& e, const char* name) {
    return fromString<double>(e->attribute(name));
}

// The location attributes "x", "y", "z"; absent ones are 0.
inline vector3<double> readXyz(const std::shared_ptr<XMLDocument::Node>& e) {
    return {realAttribute(e, "x"), realAttribute(e, "y"), realAttribute(e, "z")};
}

// The rotation attributes "yaw", "pitch", "roll"; absent ones are 0.
inline vector3<double> readYpr(const std::shared_ptr<XMLDocument::Node>& e) {
    return {realAttribute(e, "yaw"), realAttribute(e, "pitch"), realAttribute(e, "roll")};
}

}  // namespace orb::internal
