/*
 * Turns a cell's variant into one of three kinds of sort value and orders two such values.
 * Classification happens once, in the conversion; the comparison then looks only at the kind and
 * the one field that belongs to it. Single reals are stored as lists of one, so reals and lists
 * share a single comparison.
 */
#include "gui/models/sort_value.h"

#include <QMetaType>
#include <QVariantList>

#include <cmath>

#include "foundation/utf8.h"

namespace orb {

namespace {

// NaN after every number, equal among themselves: a total order on doubles.
bool realLess(double a, double b) {
    // A NaN on the left is never less, not even than another NaN; a plain a < b would make it
    // equal to every number and break the ordering.
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a < b;
}

}  // namespace

SortValue SortValue::fromVariant(const QVariant& value) {
    SortValue v;
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QChar:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            v.kind = kInteger;
            v.integer = value.toLongLong();
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            v.kind = kReals;
            v.reals.push_back(value.toDouble());
            break;
        case QMetaType::QVariantList:
            v.kind = kReals;
            for (const QVariant& element : value.toList()) {
                v.reals.push_back(element.toDouble());
            }
            break;
        default:
            // An invalid variant converts to an empty string and so becomes an empty text.
            v.kind = kText;
            v.text = value.toString().toUtf8();
            break;
    }
    return v;
}

bool sortValueLess(const SortValue& a, const SortValue& b) {
    // The enum's numeric values decide between kinds, so the integer 5 comes before the real 1.5.
    if (a.kind != b.kind) {
        return a.kind < b.kind;
    }
    switch (a.kind) {
        case SortValue::kText:
            return naturalCompare(a.text.constData(), b.text.constData()) < 0;
        case SortValue::kInteger:
            return a.integer < b.integer;
        case SortValue::kReals:
            for (std::size_t i = 0; i < a.reals.size() && i < b.reals.size(); ++i) {
                if (realLess(a.reals[i], b.reals[i])) {
                    return true;
                }
                // Tells greater from equal: without it {2, 1} against {1, 5} would go on to the
                // second elements and wrongly come out as less.
                if (realLess(b.reals[i], a.reals[i])) {
                    return false;
                }
            }
            return a.reals.size() < b.reals.size();
    }
    return false;
}

}  // namespace orb
