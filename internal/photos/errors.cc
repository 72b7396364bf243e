// The two fixed error values of the photos module.
#include "internal/photos/errors.h"

namespace photos {

const Error errAccessDenied = Error::New(
    "photos access denied: grant Full Disk Access or Photos permission in "
    "System Settings > Privacy & Security");
const Error errBridgeNil = Error::New("bridge returned nil");

}  // namespace photos
