// The directory name a backup makes of an album's or folder's title: the one
// rule that the front end's backup and the bridge's follow alike.
#ifndef LUMAROLL_TEXT_PATH_COMPONENT_H_
#define LUMAROLL_TEXT_PATH_COMPONENT_H_

#include <string>
#include <string_view>

namespace text {

// `name` with Unicode white space trimmed, every "/", "\" and NUL replaced
// by "_", and an empty name, "." or ".." replaced by "Untitled": always one
// path element that stays inside its parent directory. NUL is replaced too
// because the path is handed on as a C string, where "..\0x" would be cut
// to "..".
std::string sanitizedPathComponent(std::string_view name);

}  // namespace text

#endif  // LUMAROLL_TEXT_PATH_COMPONENT_H_
