// liborc's program compile and free, serialised for libvips (orc_lock.cc).
#ifndef LUMAROLL_PLATFORM_IMAGING_ORC_LOCK_H_
#define LUMAROLL_PLATFORM_IMAGING_ORC_LOCK_H_

namespace platform {

// Whether the process's calls of liborc's compile and free reach the
// serialised definitions of orc_lock.cc, as they do when the program that
// links them is dynamically linked with libvips.
bool OrcCallsSerialised();

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_ORC_LOCK_H_
