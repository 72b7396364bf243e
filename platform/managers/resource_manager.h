// The resource manager: writes the stored data of an asset resource to a new
// file and reports the outcome to a completion handler.
#ifndef LUMAROLL_PLATFORM_MANAGERS_RESOURCE_MANAGER_H_
#define LUMAROLL_PLATFORM_MANAGERS_RESOURCE_MANAGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/model/library.h"

namespace platform {

struct AssetResourceRequestOptions {
  bool network_access_allowed = false;
  // Replace a file (never a directory) already at the path, in one step,
  // instead of failing.
  bool replace_existing = false;
};

// Runs once per request, on a thread of the layer's own, with the outcome:
// success when the file has been written.
using ResourceCompletionHandler = std::function<void(base::Status outcome)>;

class ResourceManager {
 public:
  virtual ~ResourceManager() = default;

  // Writes the bytes of `resource` to the file `path`, whose directory must
  // exist. Unless `options.replace_existing`, `path` must not exist yet (an
  // existing file is never overwritten). A copied file keeps its source's
  // modification time, and `path` never holds part of the data. A failure
  // leaves `path` as it was.
  virtual void WriteDataForAssetResource(
      const AssetResource& resource, const std::string& path,
      const AssetResourceRequestOptions& options,
      ResourceCompletionHandler completion) = 0;
};

// A new copier of resource data: the kind of manager DefaultResourceManager
// gives when no test has installed one. Test doubles wrap one.
std::shared_ptr<ResourceManager> NewCopyingResourceManager();

// The process's resource manager: the one installed for testing, else the
// copier of resource data. Thread-safe.
ResourceManager& DefaultResourceManager();

// Installs `manager` (null: back to the default) and returns the previous
// one installed for testing.
std::shared_ptr<ResourceManager> SetDefaultResourceManagerForTesting(
    std::shared_ptr<ResourceManager> manager);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MANAGERS_RESOURCE_MANAGER_H_
