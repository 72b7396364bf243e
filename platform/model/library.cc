// The pieces shared by every photo library.
#include "platform/model/library.h"

namespace platform {

std::optional<Value> Object::PerformSelector(std::string_view) const {
  return std::nullopt;
}

FetchOptions CreationDateAscending() {
  FetchOptions options;
  options.sort_descriptors.push_back({std::string(kSortKeyCreationDate), true});
  return options;
}

}  // namespace platform
