#pragma once

// The typed sort values of the pane models' sorting: a cell's display value classified as text,
// integer or number list (a real is a list of one), and the strict ordering between them.
//
// Order: text before integer before reals and lists. Texts compare naturally (white space
// skipped, digit runs by value, foundation's naturalCompare); integers by value; a real and a
// list compare element by element as lists, a proper prefix first, so a real equal to a list's
// first element comes before the longer list and an empty list before every real. A NaN element
// sorts after every number and equal to another NaN, so that the ordering stays a strict weak
// ordering (std::sort needs one) whatever the values.
//
// Threads: plain values and pure functions.

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace orb {

struct SortValue {
    enum Kind : int { kText = 0, kInteger = 1, kReals = 2 };
    Kind kind = kText;
    QByteArray text;            // kText, UTF-8
    std::int64_t integer = 0;   // kInteger
    std::vector<double> reals;  // kReals: one element for a real, any number for a list

    // bool, the integer types and QChar give an integer; double and float a real; a variant
    // list a list of its elements as doubles; everything else (the invalid value included) its
    // text.
    static SortValue fromVariant(const QVariant& value);
};

// a before b in ascending order.
bool sortValueLess(const SortValue& a, const SortValue& b);

}  // namespace orb
