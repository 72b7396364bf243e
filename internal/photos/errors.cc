// The two fixed error values of the photos module.
#include "internal/photos/errors.h"

namespace photos {

// The remedy named is the platform's: the system's privacy settings on macOS,
// the library folder's permissions or another folder elsewhere.
const Error errAccessDenied = Error::New(
#ifdef __APPLE__
    "photos access denied: grant Full Disk Access or Photos permission in "
    "System Settings > Privacy & Security"
#else
    "photos access denied: grant read permission on the library folder or "
    "choose another folder with LUMAROLL_LIBRARY"
#endif
);
const Error errBridgeNil = Error::New("bridge returned nil");

}  // namespace photos
