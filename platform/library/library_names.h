// The identifiers and titles that the folder library gives to file and
// directory names, and the way back from an identifier to the real name.
#ifndef LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_
#define LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `name` itself when it is valid UTF-8; else the name with every byte that
// is not part of a valid UTF-8 sequence written "%XX" (upper-case hex) and
// every "%" written "%25".
std::string NameTitle(std::string_view name);

// One component of an identifier: `name` itself when it is valid UTF-8,
// else "." followed by NameTitle(name). Listed names never start with ".",
// so an escaped component can equal no valid name's.
std::string NameComponent(std::string_view name);

// The real name of one identifier component, or nothing when the component
// can name nothing listed: empty, a NUL, a valid name starting with ".", text
// that is not UTF-8, or a "."-component that is not the exact NameComponent
// of a name that is not UTF-8 (so ".", ".." and hidden names never pass).
std::optional<std::string> NameOfComponent(std::string_view component);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_LIBRARY_NAMES_H_
