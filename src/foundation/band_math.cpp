/*
 * Parses a formula over image bands into a postfix token list and evaluates that list for one set
 * of band values. parse() pulls tokens from nextToken(), orders them with an operator stack and
 * lets validate() prove that every operator finds its operands. An Expression then copies such a
 * list, neutralizes bands that do not exist and reuses one value stack for each evaluation.
 * Because evaluate() writes to that shared stack, one object must not be evaluated by two threads
 * at once.
 */
#include "foundation/band_math.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundation/internal/ascii.h"

namespace orb {

namespace {

// Precedence values by operator class.
constexpr int kAdditive = -6;
// The values rise toward 0 as an operator binds tighter; parse() relies on that order when it
// compares them.
constexpr int kMultiplicative = -5;
constexpr int kPowerPrecedence = -4;
// A sign binds tighter than a power, so "-2^2" becomes 2, negate, 2, power and gives 4.
constexpr int kUnaryPrecedence = -3;
constexpr int kFunctionPrecedence = -2;

// Spelled out instead of using isspace, whose answer depends on the process locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isRunChar(char c) {
    return isLetter(c) || internal::isAsciiDigit(c) || c == '.';
}
char toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Numbers in formulas always use "." whatever the process locale.
locale_t cLocale() {
    // Created once, on first use, and kept for the life of the process. It is null if the system
    // cannot provide it, which nextToken() checks.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

struct FunctionName {
    const char* name;
    Expression::Code code;
};
// Names must be lower case here, because nextToken() lowers the text before comparing. The whole
// run must match, not just its beginning.
constexpr FunctionName kFunctions[] = {
    {"sqrt", Expression::Sqrt}, {"exp", Expression::Exp},   {"log", Expression::Log},
    {"sin", Expression::Sin},   {"cos", Expression::Cos},   {"tan", Expression::Tan},
    {"asin", Expression::Asin}, {"acos", Expression::Acos}, {"atan", Expression::Atan},
};

// Arguments outside a function's domain are not caught: the square root of -1 becomes NaN and is
// carried on into the result.
double applyUnary(std::int32_t code, double x) {
    switch (code) {
        case Expression::Negate:
            return -x;
        case Expression::UnaryPlus:
            return x;
        case Expression::Sqrt:
            return std::sqrt(x);
        case Expression::Exp:
            return std::exp(x);
        case Expression::Log:
            return std::log(x);
        case Expression::Sin:
            return std::sin(x);
        case Expression::Cos:
            return std::cos(x);
        case Expression::Tan:
            return std::tan(x);
        case Expression::Asin:
            return std::asin(x);
        case Expression::Acos:
            return std::acos(x);
        case Expression::Atan:
            return std::atan(x);
        default:
            return x;
    }
}

double applyBinary(std::int32_t code, double a, double b) {
    switch (code) {
        case Expression::Add:
            return a + b;
        case Expression::Subtract:
            return a - b;
        case Expression::Multiply:
            return a * b;
        case Expression::Divide:
            return a / b;
        case Expression::Power:
            return std::pow(a, b);
        default:
            return 0;
    }
}

// Depends on the order of the Code values: the binary operators must stay one unbroken range from
// Power to Add. isUnary() makes the same demand for Atan to Negate.
bool isBinary(std::int32_t code) {
    return code >= Expression::Power && code <= Expression::Add;
}

}  // namespace

Expression::Expression(const std::vector<Token>& tokens, int bandCount) : tokens_(tokens) {
    for (Token& t : tokens_) {
        // A band beyond bandCount becomes the constant 0, so evaluation never reads past the
        // caller's values. With 3 bands, "b5+b1" yields just b1.
        if (t.code > 0 && t.code > bandCount) {
            t = Token{Constant, 0};
        }
    }
    // Each token pushes at most one value, so this size suffices and evaluation need not allocate.
    stack_.resize(tokens_.size());
}

bool Expression::isUnary(std::int32_t code) {
    return code >= Atan && code <= Negate;
}

int Expression::precedence(std::int32_t code) {
    switch (code) {
        case Add:
        case Subtract:
            return kAdditive;
        case Multiply:
        case Divide:
            return kMultiplicative;
        case Power:
            return kPowerPrecedence;
        case Negate:
        case UnaryPlus:
            return kUnaryPrecedence;
        default:
            return isUnary(code) ? kFunctionPrecedence : 0;
    }
}

// Returns false both at the end of the text and at something unreadable. The position tells them
// apart: it equals the text size only at the end, and otherwise stays at the start of the
// offending token.
bool Expression::nextToken(const std::string& text, std::size_t& position, Token& token) {
    std::size_t pos = position;
    while (pos < text.size() && isSpace(text[pos])) {
        ++pos;
    }
    // Stored before the end check so that trailing blanks count as consumed; otherwise parse()
    // would reject "b1 ".
    position = pos;
    if (pos >= text.size()) {
        return false;
    }

    if (isRunChar(text[pos])) {
        std::size_t end = pos;
        std::string run;
        // Letters, digits and points are gathered together, which keeps "b12", "sqrt" and "1e5"
        // each in one piece.
        while (end < text.size() && isRunChar(text[end])) {
            run += toLower(text[end++]);
        }
        for (const FunctionName& f : kFunctions) {
            if (run == f.name) {
                token = Token{f.code, 0};
                position = end;
                return true;
            }
        }
        if (run[0] == 'b') {
            if (run.size() < 2) {
                return false;
            }
            // Held in 64 bits so that one more digit cannot overflow before the 32-bit check below
            // rejects the number.
            std::int64_t band = 0;
            for (std::size_t i = 1; i < run.size(); ++i) {
                if (!internal::isAsciiDigit(run[i])) {
                    return false;
                }
                band = band * 10 + (run[i] - '0');
                // Beyond 32 bits cannot name a band; reject rather than overflow.
                if (band > std::numeric_limits<std::int32_t>::max()) {
                    return false;
                }
            }
            // Bands count from 1, so "b0" is refused.
            if (band < 1) {
                return false;
            }
            token = Token{static_cast<std::int32_t>(band), 0};
            position = end;
            return true;
        }
        // The run holds only letters, digits and ".", so the conversion cannot read past it.
        const locale_t c = cLocale();
        // Should the "C" locale be unavailable, the conversion falls back to the process locale.
        token = Token{Constant, c != static_cast<locale_t>(nullptr)
                                    ? strtod_l(run.c_str(), nullptr, c)
                                    : std::strtod(run.c_str(), nullptr)};
        position = end;
        return true;
    }

    // Signs are always reported as Add or Subtract here; only parse() knows from the context
    // whether one is unary.
    Code code;
    switch (text[pos]) {
        case '(':
            code = OpenParen;
            break;
        case ')':
            code = CloseParen;
            break;
        case '*':
            code = Multiply;
            break;
        case '+':
            code = Add;
            break;
        case '-':
            code = Subtract;
            break;
        case '/':
            code = Divide;
            break;
        case '^':
            code = Power;
            break;
        default:
            return false;
    }
    token = Token{code, 0};
    position = pos + 1;
    return true;
}

// Builds the postfix order with the shunting-yard method. The caller's list is assigned only at
// the very end, so a failed parse leaves it unchanged.
bool Expression::parse(const std::string& text, std::vector<Token>& tokens) {
    std::vector<Token> output;
    std::vector<Token> operators;
    bool expectOperand = true;
    std::size_t position = 0;
    Token token;
    while (nextToken(text, position, token)) {
        // Codes from 0 up are operands and go straight to the output. Two in a row, as in "1 2",
        // pass here but leave two values, which validate() rejects.
        if (token.code >= 0) {
            output.push_back(token);
            expectOperand = false;
            continue;
        }
        // A sign is unary at the start, after "(" and after another operator: "2*-3" becomes 2, 3,
        // negate, multiply.
        if (expectOperand && token.code == Add) {
            token.code = UnaryPlus;
        }
        if (expectOperand && token.code == Subtract) {
            token.code = Negate;
        }
        if (token.code == OpenParen) {
            operators.push_back(token);
            expectOperand = true;
            continue;
        }
        if (token.code == CloseParen) {
            // Nothing open, or nothing since the "(" (empty parentheses) or since an operator.
            if (operators.empty() || expectOperand) {
                return false;
            }
            // Everything since the matching "(" is complete and moves to the output. If the stack
            // runs empty first, the ")" had no partner.
            while (!operators.empty() && operators.back().code != OpenParen) {
                output.push_back(operators.back());
                operators.pop_back();
            }
            if (operators.empty()) {
                return false;
            }
            operators.pop_back();
            expectOperand = false;
            continue;
        }
        // Operators that bind at least as tightly are finished first. Equality counts, so chains
        // run from the left: "8-3-2" becomes 8 3 - 2 - and gives 3, and "2^3^2" gives 64.
        while (!operators.empty() && operators.back().code != OpenParen &&
               operators.back().code != CloseParen &&
               precedence(operators.back().code) >= precedence(token.code)) {
            output.push_back(operators.back());
            operators.pop_back();
        }
        operators.push_back(token);
        expectOperand = true;
    }
    // The loop also ends at an unreadable token, and then the position falls short of the end.
    if (position != text.size()) {
        return false;
    }
    while (!operators.empty()) {
        // An opening parenthesis still waiting here was never closed.
        if (operators.back().code == OpenParen) {
            return false;
        }
        output.push_back(operators.back());
        operators.pop_back();
    }
    if (!validate(output)) {
        return false;
    }
    tokens = std::move(output);
    return true;
}

// Replays the list by stack height alone: an operand adds one, a unary operator needs one, a
// binary operator turns two into one. "1+" fails because its operator finds a height of 1, and an
// empty list fails because it ends at 0.
bool Expression::validate(const std::vector<Token>& tokens) {
    long depth = 0;
    for (const Token& t : tokens) {
        if (t.code >= 0) {
            ++depth;
        } else if (isUnary(t.code)) {
            if (depth < 1) {
                return false;
            }
        } else if (isBinary(t.code)) {
            if (depth < 2) {
                return false;
            }
            --depth;
        } else {
            return false;  // parentheses or unknown codes have no place in a postfix list
        }
    }
    return depth == 1;
}

// Runs the postfix list over the value stack. A list that lacks operands or does not end with
// exactly one value gives 0, which matters for lists that did not come from parse().
template <class T>
double Expression::evaluateValues(const T* values) {
    // The stack never holds more values than there are tokens, and stack_ has that size.
    std::size_t depth = 0;
    for (const Token& t : tokens_) {
        if (t.code == Constant) {
            stack_[depth++] = t.value;
        } else if (t.code > 0) {
            // Band n is read from values[n - 1], as bands count from 1.
            stack_[depth++] = static_cast<double>(values[t.code - 1]);
        } else if (isUnary(t.code)) {
            if (depth < 1) {
                return 0;
            }
            stack_[depth - 1] = applyUnary(t.code, stack_[depth - 1]);
        } else if (isBinary(t.code)) {
            if (depth < 2) {
                return 0;
            }
            // The left operand was pushed first and lies deeper, which matters for subtraction,
            // division and powers: 8 3 - must give 5.
            stack_[depth - 2] = applyBinary(t.code, stack_[depth - 2], stack_[depth - 1]);
            --depth;
        }
        // Parentheses and unknown codes (only in hand-made lists) are skipped.
    }
    return depth == 1 ? stack_[0] : 0;
}

// Each value is widened to double before any arithmetic, so 200 + 100 from 8-bit bands gives 300
// and does not wrap. The array must reach at least to the highest band left in the list.
double Expression::evaluate(const std::uint8_t* values) {
    return evaluateValues(values);
}
double Expression::evaluate(const std::uint16_t* values) {
    return evaluateValues(values);
}
double Expression::evaluate(const std::uint32_t* values) {
    return evaluateValues(values);
}
double Expression::evaluate(const float* values) {
    return evaluateValues(values);
}
double Expression::evaluate(const double* values) {
    return evaluateValues(values);
}

}  // namespace orb
