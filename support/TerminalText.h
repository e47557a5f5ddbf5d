// Text as a terminal shows it: names with their control characters made harmless, and
// the columns a piece of text takes, so that a line can be kept narrower than the
// terminal. Text is UTF-8 (on Windows too, where names were read from the code page);
// bytes that are no UTF-8 pass as they are and take one column each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends text to out with every control character as `?`: the bytes below 0x20, 0x7F,
// and U+0080 to U+009F (C2 80 to C2 9F). Everything else goes byte for byte.
void AppendShown(std::string* out, std::string_view text);

// The columns text takes on a terminal: two for an East Asian Wide or Fullwidth
// character, none for a combining mark or a zero-width format character, one for
// anything else (an invalid byte, a control character included).
size_t DisplayColumns(std::string_view text);

// The bytes of the longest start of text that takes at most `columns` columns; a
// character is never split.
size_t FittingStart(std::string_view text, size_t columns);

// Text in at most `columns` columns: as it is when it fits, else its start and its end
// around "..." (the start gets the odd column). Empty when not even "..." fits.
std::string ShortenInMiddle(std::string_view text, size_t columns);
