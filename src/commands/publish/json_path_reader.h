#pragma once

// The tolerant reader of the online services' JSON replies: a reply text becomes a flat map from
// slash-joined member paths ("data/auth_key") to the text of each scalar value. It does not
// validate: only a text whose first token is not "{" is refused, anything else gives whatever
// entries the token walk finds. Array elements get no names of their own; numbers, true, false
// and null stay as written (callers compare texts, "true"). String escapes are decoded byte for
// byte (\n, \t ... and \x for any other x); \u escapes are kept as their five bytes. Bytes
// outside ASCII pass through, so UTF-8 survives.
//
// Conventions: paths and values are byte strings; the map is ordered byte-wise (a prefix sorts
// first). A later entry with the same path replaces the earlier one.
//
// Threads: a value type without shared state. Fails: parse returns false and adds nothing for a
// text without a leading "{". The walk is one pass over the tokens, linear in the text; a reply
// is bounded by the uploader before it gets here.

#include <QByteArray>
#include <QList>
#include <map>

namespace orb {

class JSON {
  public:
    // Adds the entries of `text`; false (nothing added) when it has no tokens or does not open
    // with "{". Entries already in the map stay.
    bool parse(const QByteArray& text);
    // Whether an entry with exactly this path exists.
    bool has(const QByteArray& path) const;
    // The entry's value; empty when there is none (ask has() to tell the two apart).
    QByteArray get(const QByteArray& path) const;
    // Every path beginning with `prefix`, ascending; the empty prefix gives all.
    QList<QByteArray> keysWithPrefix(const QByteArray& prefix) const;

    // Steps of parse, public for their own tests.
    static QList<QByteArray> tokenize(const QByteArray& text);
    // `token` without its enclosing double quotes, when it has both; otherwise unchanged.
    static QByteArray unquote(const QByteArray& token);
    void addValue(const QList<QByteArray>& pathStack, const QByteArray& value);

  private:
    std::map<QByteArray, QByteArray> values_;
};

}  // namespace orb
