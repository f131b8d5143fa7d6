/*
 * Turns JSON text into a flat map in two stages: it cuts the text into tokens, then walks them
 * with a stack of member names. A colon takes the token before it as a name and the one after it
 * as a value or the start of a nested level. String tokens keep their quotes, so a string holding
 * just a colon is not taken for structure.
 */
#include "commands/publish/json_path_reader.h"

namespace orb {

namespace {

bool isStructural(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

char escaped(char c) {
    switch (c) {
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
        default:
            return c;
    }
}

}  // namespace

QList<QByteArray> JSON::tokenize(const QByteArray& text) {
    QList<QByteArray> tokens;
    QByteArray current;
    bool inString = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (inString) {
            // An escaped quote is appended here, past the test below, so it does not end the
            // string.
            if (c == '\\' && i + 1 < n) {
                current.append(escaped(text[++i]));
            } else {
                current.append(c);
                if (c == '"') {
                    inString = false;
                }
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (isStructural(c)) {
            if (!current.isEmpty()) {
                tokens.append(current);
                current.clear();
            }
            tokens.append(QByteArray(1, c));
            continue;
        }
        current.append(c);
        if (c == '"') {
            inString = true;
        }
    }
    if (!current.isEmpty()) {
        tokens.append(current);
    }
    return tokens;
}

QByteArray JSON::unquote(const QByteArray& token) {
    // A lone quote is both front and back, hence the size test, which also keeps front and back
    // off an empty token.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        return token.mid(1, token.size() - 2);
    }
    return token;
}

void JSON::addValue(const QList<QByteArray>& pathStack, const QByteArray& value) {
    values_[pathStack.join('/')] = value;
}

bool JSON::parse(const QByteArray& text) {
    const QList<QByteArray> tokens = tokenize(text);
    if (tokens.isEmpty() || tokens.front() != "{") {
        return false;
    }
    QList<QByteArray> stack;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArray& t = tokens[i];
        // Only a colon pushes a name, so the outermost closing brace can find the stack empty.
        if (t == "}" || t == "]") {
            if (!stack.isEmpty()) {
                stack.removeLast();
            }
        } else if (t == ":" && i > 0) {
            if (i + 1 >= tokens.size()) {
                break;
            }
            stack.append(unquote(tokens[i - 1]));
            const QByteArray& next = tokens[i + 1];
            // A scalar's name leaves the stack at once, while an object's or array's stays for a
            // closing bracket to remove: in {"data":{"cloud":7}} data stays, data/cloud gets 7,
            // then cloud goes.
            if (next != "{" && next != "[") {
                addValue(stack, unquote(next));
                stack.removeLast();
            }
        }
    }
    return true;
}

bool JSON::has(const QByteArray& path) const {
    return values_.count(path) != 0;
}

QByteArray JSON::get(const QByteArray& path) const {
    const auto it = values_.find(path);
    return it == values_.end() ? QByteArray() : it->second;
}

QList<QByteArray> JSON::keysWithPrefix(const QByteArray& prefix) const {
    QList<QByteArray> keys;
    // Keys sharing a prefix lie side by side in the ordered map, so the first mismatch ends the
    // search.
    for (auto it = values_.lower_bound(prefix); it != values_.end(); ++it) {
        if (!it->first.startsWith(prefix)) {
            break;
        }
        keys.append(it->first);
    }
    return keys;
}

}  // namespace orb
