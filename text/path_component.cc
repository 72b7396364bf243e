// Directory names made of titles.
#include "text/path_component.h"

#include "text/unicode_space.h"

namespace text {

std::string sanitizedPathComponent(std::string_view name) {
  std::string component(trimUnicodeSpace(name));
  // Tested after trimming, so " .. " also becomes "Untitled".
  if (component.empty() || component == "." || component == "..") {
    return "Untitled";
  }
  // Replacing single bytes cannot split a character: UTF-8 multibyte sequences contain no ASCII
  // bytes.
  for (char& c : component) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return component;
}

}  // namespace text
