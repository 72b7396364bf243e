// The loading of the video module: once, on the first video, through the
// program's run path.
#include "platform/video_codecs.h"

#include <dlfcn.h>

namespace platform {
namespace {

struct LoadedCodecs {
  const VideoCodecs* codecs = nullptr;
  std::string error;
};

LoadedCodecs Load() {
  // Never closed: the codecs are used until the process ends.
  void* module = dlopen(kVideoModuleName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    return {nullptr, reason != nullptr ? reason : "cannot load the module"};
  }
  using Entry = const VideoCodecs* (*)(int);
  auto entry = reinterpret_cast<Entry>(dlsym(module, "lumaroll_video_codecs"));
  const VideoCodecs* codecs =
      entry != nullptr ? entry(kVideoCodecsAbi) : nullptr;
  if (codecs == nullptr) {
    return {nullptr, std::string(kVideoModuleName) +
                         " is not the module of this program"};
  }
  return {codecs, ""};
}

}  // namespace

const VideoCodecs* LoadVideoCodecs(std::string* error) {
  static const LoadedCodecs loaded = Load();
  if (loaded.codecs == nullptr) *error = loaded.error;
  return loaded.codecs;
}

}  // namespace platform
