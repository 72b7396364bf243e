// The identifiers and titles that the folder library gives to file and
// directory names, and the way back from an identifier to the real name.
#ifndef LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_
#define LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `name` cannot be its own identifier: it is not valid UTF-8, or it
// holds a control character (a tab, a line break, any of U+0001-U+001F,
// U+007F-U+009F) or a Unicode line or paragraph separator (U+2028, U+2029),
// which would break the lines of a listing.
bool NameNeedsEscape(std::string_view name);

// `name` itself when it is valid UTF-8, control characters included; else
// the name with every byte that is not part of a valid UTF-8 sequence, and
// every byte of a character that NameNeedsEscape names, written "%XX"
// (upper-case hex), and every "%" written "%25".
std::string NameTitle(std::string_view name);

// One component of an identifier: `name` itself unless NameNeedsEscape, else
// "." followed by the escape NameTitle describes (control characters
// escaped whatever the rest). Listed names never start with ".", so an
// escaped component can equal no other name's.
std::string NameComponent(std::string_view name);

// The real name of one identifier component, or nothing when the component
// can name nothing listed: empty, a NUL, a valid name starting with ".", text
// that is not UTF-8 or holds a character NameNeedsEscape names, or a
// "."-component that is not the exact NameComponent of a name that needs
// the escape (so ".", ".." and hidden names never pass).
std::optional<std::string> NameOfComponent(std::string_view component);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_
