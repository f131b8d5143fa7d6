#pragma once

// The numbers of an element text of a zipped project, as its readers take them.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/text_form.h"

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

}  // namespace orb::internal
