// Test seams of the file operations: a hook that runs inside a copy, so that
// a test can change the target while the copy is under way.
#ifndef LUMAROLL_PLATFORM_OS_FILES_TESTING_H_
#define LUMAROLL_PLATFORM_OS_FILES_TESTING_H_

#include <functional>
#include <string>

namespace platform {

// Installs `hook` (empty: none), which CopyFile runs with the target path
// once the copy is complete and just before it takes the target's name, and
// returns the hook installed before. The program itself installs none.
std::function<void(const std::string&)> SetCopyPlacementHookForTesting(
    std::function<void(const std::string&)> hook);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_FILES_TESTING_H_
