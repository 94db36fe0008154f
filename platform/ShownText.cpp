/*
 * Scans text as UTF-8, copying well-formed characters and writing control codes and malformed
 * bytes out in hexadecimal. A separate helper quotes a field and shortens a long one at a
 * character boundary; it does no escaping itself.
 */
#include "platform/ShownText.h"

#include <cstdint>

std::string ShownText(const std::string& text, bool keepLineBreaks) {
    std::string shown;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    auto escape = [&](unsigned char c) {
        constexpr char kHex[] = "0123456789abcdef";
        shown += "\\x";
        shown += kHex[c >> 4];
        shown += kHex[c & 15];
    };
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            // A carriage return with no line feed after it falls through and is escaped.
            if (keepLineBreaks && c == '\r' && i + 1 < size && bytes[i + 1] == '\n') {
                shown += "\r\n";
                i += 2;
                continue;
            }
            if ((c < 0x20 && !(keepLineBreaks && c == '\n')) || c == 0x7F)
                escape(c);
            else
                shown += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length and the lowest code point of the sequence this lead byte begins.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Strips the length marker from the lead byte; the loop adds six bits per following byte.
        // E2 80 A6 gives 2, then 0x80, then 0x2026.
        uint32_t code = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
        // Length 0 marks a byte that cannot begin a character; the size test keeps the loop from
        // reading past a sequence cut off at the end.
        bool valid = length != 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        // Rejects overlong forms (E0 80 AF decodes to 0x2F, below 0x800), surrogates and values
        // beyond Unicode.
        valid = valid &&
                code >= (length == 4   ? 0x10000u
                         : length == 3 ? 0x800u
                                       : 0x80u) &&
                code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        // Only the lead byte is given up, so a good character right after it survives: E2 41
        // becomes \xe2A.
        if (!valid) {
            escape(c);
            ++i;
            continue;
        }
        if (code < 0xA0) { // the C1 controls
            for (size_t k = 0; k < length; ++k)
                escape(bytes[i + k]);
        } else {
            shown.append(text, i, length);
        }
        i += length;
    }
    return shown;
}

std::string QuotedField(const std::string& field, std::size_t limit) {
    if (field.size() <= limit)
        return "'" + field + "'";
    // Back to the start of a character when the cut falls inside one.
    size_t cut = limit;
    // field[cut] is the first byte dropped. With limit 64 and a three-byte character at 63 to 65,
    // one step back leaves 63 bytes.
    for (size_t back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    if ((static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80)
        cut = limit; // no lead byte within reach: not UTF-8, cut the bytes as they are
    return "'" + field.substr(0, cut) + "…'（全 " + std::to_string(field.size()) + " バイト）";
}
