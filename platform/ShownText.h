// Texts that carry bytes from outside (an instrument's reply, a device name) on their way to a
// terminal or a message box: what cannot be shown is written out, what is too long is cut.
#pragma once

#include <cstddef>
#include <string>

// Control bytes (C0, DEL, C1) and bytes that are no valid UTF-8 as \xHH, so that they never
// drive a terminal nor turn into missing-glyph boxes. With `keepLineBreaks` a line feed (alone
// or after a carriage return) stays, for messages of several lines.
std::string ShownText(const std::string& text, bool keepLineBreaks = false);

// A field as a message quotes it: whole up to `limit` bytes; longer, its first bytes (never
// half a UTF-8 character), "…" and its length, so that a runaway field cannot swell a message.
inline constexpr std::size_t kQuotedFieldLimit = 64;
std::string QuotedField(const std::string& field, std::size_t limit = kQuotedFieldLimit);
