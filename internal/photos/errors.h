// The two fixed error values of the photos module. Callers may recognise them
// by identity (operator== on Error compares instances).
#ifndef LUMAROLL_INTERNAL_PHOTOS_ERRORS_H_
#define LUMAROLL_INTERNAL_PHOTOS_ERRORS_H_

#include "internal/photos/error.h"

namespace photos {

extern const Error errAccessDenied;
extern const Error errBridgeNil;

}  // namespace photos

#endif  // LUMAROLL_INTERNAL_PHOTOS_ERRORS_H_
