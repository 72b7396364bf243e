// liborc's program compile and free, serialised. libvips compiles its
// vector code (the resize's inner loops) with liborc when an operation is
// built and frees it when the operation goes, on whichever thread drops the
// last reference. liborc 0.4.33 allocates and releases the code memory of
// both without a lock, so photos rendered side by side corrupted its lists
// (crashes in orc_code_allocate_codemem and orc_code_free). These
// definitions take the calls libvips makes and run liborc's own under one
// lock; running compiled code needs none.
#include "platform/imaging/orc_lock.h"

#include <dlfcn.h>
#include <orc/orc.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Recursive: liborc may reach these entry points again from inside them.
std::recursive_mutex& CompileAndFreeMutex() {
  static auto* const mu = new std::recursive_mutex();
  return *mu;
}

// liborc's own definition of `name`, the next one after these.
template <typename Function>
Function* Next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "lumaroll: liborc has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

extern "C" {

OrcCompileResult orc_program_compile(OrcProgram* program) {
  static auto* const next =
      Next<OrcCompileResult(OrcProgram*)>("orc_program_compile");
  std::lock_guard<std::recursive_mutex> lock(CompileAndFreeMutex());
  return next(program);
}

void orc_program_free(OrcProgram* program) {
  static auto* const next = Next<void(OrcProgram*)>("orc_program_free");
  std::lock_guard<std::recursive_mutex> lock(CompileAndFreeMutex());
  next(program);
}

}  // extern "C"

namespace platform {

bool OrcCallsSerialised() {
  return dlsym(RTLD_DEFAULT, "orc_program_compile") ==
             reinterpret_cast<void*>(&orc_program_compile) &&
         dlsym(RTLD_DEFAULT, "orc_program_free") ==
             reinterpret_cast<void*>(&orc_program_free);
}

}  // namespace platform
