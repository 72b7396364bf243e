// The loading of the video module: on the first video, from the program's
// run path, and again on a later one when descriptors or address space
// were short.
#include "platform/formats/video_codecs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

struct LoadedCodecs {
  const VideoCodecs* codecs = nullptr;
  std::string error;
};

// The directories the dynamic loader searches for the program's own
// libraries, in its order: LD_LIBRARY_PATH, the program's run path ($ORIGIN
// expanded; where the module is) and the system's. They are read here
// rather than left to dlopen's search, which takes the run path of
// dlopen's caller: that is a sanitizer's runtime when one wraps dlopen.
std::vector<std::string> ProgramLibraryPath() {
  std::vector<std::string> dirs;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return dirs;
  Dl_serinfo size;
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::vector<std::max_align_t> storage(
        size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        dirs.emplace_back(info->dls_serpath[i].dls_name);
      }
    }
  }
  dlclose(program);
  return dirs;
}

LoadedCodecs Load() {
  void* module = nullptr;
  for (const std::string& dir : ProgramLibraryPath()) {
    const std::string path = dir + "/" + kVideoModuleName;
    if (access(path.c_str(), F_OK) != 0) continue;
    // Never closed: the codecs are used until the process ends.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* reason = dlerror();
      return {nullptr, reason != nullptr ? reason : "cannot load " + path};
    }
    break;
  }
  if (module == nullptr) {
    return {nullptr, std::string(kVideoModuleName) +
                         " is not in the program's library path"};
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

// Whether the load failed for want of descriptors or of address space,
// which other renders give back as they end: a photo's decoding buffers
// are mapped for its render alone, and a load that came during one can fit
// after it.
bool ShortOfRoom(const std::string& error) {
  for (int code : {EMFILE, ENFILE, ENOMEM}) {
    if (error.find(std::strerror(code)) != std::string::npos) return true;
  }
  // What the dynamic loader says when a library's segments find no room.
  return error.find("failed to map segment") != std::string::npos;
}

}  // namespace

const VideoCodecs* LoadVideoCodecs(std::string* error) {
  static std::mutex mu;
  static LoadedCodecs loaded;
  static bool final = false;
  std::lock_guard<std::mutex> lock(mu);
  if (!final) {
    // Kept once loaded, or once refused for good; a load short of
    // descriptors or address space is tried again by the next video.
    loaded = Load();
    final = loaded.codecs != nullptr || !ShortOfRoom(loaded.error);
  }
  if (loaded.codecs == nullptr) *error = loaded.error;
  return loaded.codecs;
}

}  // namespace platform
