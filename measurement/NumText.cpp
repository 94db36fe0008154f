// Writes and reads its own digits so that neither the process locale (LC_NUMERIC follows the
// environment) nor printf's rounding can change a text the operator or a result file sees.
#include "measurement/NumText.h"

#include "platform/CReal.h"
#include "platform/Exceptions.h"
#include "platform/ShownText.h"

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Atomic so that threads may format numbers while it is set. Relaxed order is enough, as no other
// data depends on it.
std::atomic<char> separator{'.'};

// StrToInt goes on to index the text or use the number right after calling this, so it must never
// return.
[[noreturn]] void NotAnInteger(const std::string& text) {
    throw EConvertError(QuotedField(text) + " は整数ではありません");
}

[[noreturn]] void NotAReal(const std::string& text) {
    throw EConvertError(QuotedField(text) + " は浮動小数点数ではありません");
}

// Compares with the ASCII digits directly, which keeps the locale out of it and is well defined
// for negative char values.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void InitNumberLocale() {
    std::setlocale(LC_ALL, "");
    // Must follow the LC_ALL call, which sets LC_NUMERIC too and would undo this one.
    std::setlocale(LC_NUMERIC, "C");
    SetDecimalSeparator('.');
}

char DecimalSeparator() {
    return separator.load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char decimalSeparator) {
    separator.store(decimalSeparator, std::memory_order_relaxed);
}

std::string IntToStr(int32_t value) {
    // The longest text, "-2147483648", has 11 characters. to_chars writes no terminating zero, so
    // the string is built up to result.ptr.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

int32_t StrToInt(const std::string& text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Only leading spaces are skipped; a trailing one fails the digit tests below and raises the
    // error.
    while (i < n && text[i] == ' ')
        ++i;
    if (i == n)
        NotAnInteger(text);

    // 0 stands for decimal, which is unambiguous because a prefix puts the first hex digit at
    // index 1 or later. "$1F", "x1F" and "0x1F" all give 31; a sign before a prefix is refused.
    std::size_t hexStart = 0;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X')
        hexStart = i + 1;
    else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        hexStart = i + 2;

    if (hexStart != 0) {
        if (hexStart == n)
            NotAnInteger(text);
        uint64_t pattern = 0;
        for (std::size_t k = hexStart; k < n; ++k) {
            const int digit = HexDigit(text[k]);
            if (digit < 0)
                NotAnInteger(text);
            pattern = pattern * 16 + static_cast<uint64_t>(digit);
            // Checked after each digit, so the 64-bit pattern cannot overflow however long the
            // text is; leading zeros do no harm.
            if (pattern > 0xFFFFFFFFu)
                NotAnInteger(text);
        }
        // The 32 bits are taken as they are, so "$FFFFFFFF" gives -1 and "$80000000" the lowest
        // integer.
        return static_cast<int32_t>(static_cast<uint32_t>(pattern));
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        NotAnInteger(text);
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i]))
            NotAnInteger(text);
        magnitude = magnitude * 10 + (text[i] - '0');
        // The limit is one above the largest int32_t because the sign is not applied yet.
        // "-2147483648" must pass, while "2147483648" passes here and is refused by the check
        // after the loop.
        if (magnitude > 2147483648LL)
            NotAnInteger(text);
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL)
        NotAnInteger(text);
    return static_cast<int32_t>(value);
}

std::string FloatToStr(double value) {
    return FloatToStr(value, DecimalSeparator());
}

std::string FloatToStr(double value, char decimalSeparator) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which would otherwise get a minus sign.
    if (value == 0)
        return "0";

    // d.ddddddddddddddddde±x: the first 18 significant digits, correctly rounded to nearest.
    char scientific[40];
    // With 17 decimals the layout is fixed: the first digit at index 0, the point at 1, the other
    // digits at 2 to 18, "e" at 19. The copying below depends on these positions.
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                       std::chars_format::scientific, 17);
    char digits[18];
    digits[0] = scientific[0];
    std::memcpy(digits + 1, scientific + 2, 17);
    int exponent = 0;
    const char* exponentText = scientific + 20; // past "e"
    // from_chars accepts a minus sign but no plus sign.
    if (*exponentText == '+')
        ++exponentText;
    std::from_chars(exponentText, written.ptr, exponent);

    // The second rounding, 18 digits to 15 with halves away from zero, kept apart from the first.
    if (digits[15] >= '5') {
        // The carry runs left through the nines. 999999999999999.875 has 15 nines before its 8, so
        // all become zeros, the first digit becomes 1 and the exponent rises from 14 to 15; the
        // result is "1E15".
        int k = 14;
        while (k >= 0 && digits[k] == '9')
            digits[k--] = '0';
        if (k < 0) {
            digits[0] = '1';
            ++exponent;
        } else {
            ++digits[k];
        }
    }
    // Trailing zeros are dropped but the first digit stays, so 2.5 leaves the digits "25" and a
    // count of 2.
    int count = 15;
    while (count > 1 && digits[count - 1] == '0')
        --count;

    // The exponent of the first digit written as 0.d1d2... x 10^point.
    const int point = exponent + 1;
    // The longest result has 22 characters: sign, 15 digits, separator, "E" and an exponent such
    // as "-308".
    char out[40];
    char* p = out;
    if (value < 0)
        *p++ = '-';
    // 0.0001 has point -3 and is still written out with three zeros after the separator; 0.00001
    // has point -4 and becomes "1E-5".
    if (point > 15 || point < -3) {
        *p++ = digits[0];
        if (count > 1) {
            *p++ = decimalSeparator;
            std::memcpy(p, digits + 1, count - 1);
            p += count - 1;
        }
        *p++ = 'E';
        p = std::to_chars(p, out + sizeof out, point - 1).ptr;
    } else if (point <= 0) {
        *p++ = '0';
        *p++ = decimalSeparator;
        std::memset(p, '0', -point);
        p += -point;
        std::memcpy(p, digits, count);
        p += count;
    } else if (count <= point) {
        // A whole number is filled up with the zeros dropped above: 250 has the digits "25" and
        // point 3, so one zero follows.
        std::memcpy(p, digits, count);
        p += count;
        std::memset(p, '0', point - count);
        p += point - count;
    } else {
        // The separator falls inside the digits: 2.5 has point 1, so "2" stands before it and "5"
        // after.
        std::memcpy(p, digits, point);
        p += point;
        *p++ = decimalSeparator;
        std::memcpy(p, digits + point, count - point);
        p += count - point;
    }
    return std::string(out, p);
}

long double StrToFloat(const std::string& text) {
    return StrToFloat(text, DecimalSeparator());
}

long double StrToFloat(const std::string& text, char decimalSeparator) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ')
        ++i;

    // Rebuilt as "[-]int.frac[e[-]exp]" in ASCII for the "C" locale reader.
    std::string normalized;
    normalized.reserve(n + 4);
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            normalized += '-';
        ++i;
    }
    const std::size_t integerStart = i;
    while (i < n && IsDigit(text[i]))
        ++i;
    bool mantissa = i > integerStart;
    normalized.append(text, integerStart, i - integerStart);
    if (i < n && text[i] == decimalSeparator) {
        // The separator alone counts as a mantissa, so ".5" and "5." are accepted, and "." reads
        // as zero through the "0" added below.
        mantissa = true;
        ++i;
        const std::size_t fractionStart = i;
        while (i < n && IsDigit(text[i]))
            ++i;
        // The point is copied only when digits follow, so "5." is handed on as "5".
        if (i > fractionStart) {
            normalized += '.';
            normalized.append(text, fractionStart, i - fractionStart);
        }
    }
    if (!mantissa)
        NotAReal(text);
    if (normalized.empty() || normalized == "-")
        normalized += '0';

    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        std::string exponent = "e";
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-')
                exponent += '-';
            ++i;
        }
        const std::size_t exponentStart = i;
        while (i < n && IsDigit(text[i]))
            ++i;
        // An exponent without digits is dropped rather than refused: "5E" and "5E+" both read as
        // 5.
        if (i > exponentStart) {
            exponent.append(text, exponentStart, i - exponentStart);
            normalized += exponent;
        }
    }
    // Trailing spaces are allowed here, unlike in StrToInt; anything else left over raises the
    // error.
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        NotAReal(text);

    char* end = nullptr;
    const long double value = ReadCReal(normalized.c_str(), &end);
    // The reader must have used the whole rebuilt text, and a value that comes out as infinity is
    // refused instead of reaching the statistics.
    if (end != normalized.c_str() + normalized.size() || std::isinf(value))
        NotAReal(text);
    return value;
}
