// The ffmpeg program run as a child process for test fixtures.
#include "platform/testing/video_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

// Runs ffmpeg in a forked child and waits for it, so a fixture is complete when the call returns.
// The argument array points into `args` and ends with the null that execvp needs. FfmpegAvailable
// probes through the same path once per process and keeps the answer.
bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const char* fixed : {"ffmpeg", "-nostdin", "-y"}) {
    argv.push_back(const_cast<char*>(fixed));
  }
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp("ffmpeg", argv.data());
    // Reached only when execvp fails, so a missing program reads as a failed run.
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool FfmpegAvailable() {
  static const bool available = RunFfmpeg({"-version"});
  return available;
}

// For 320 × 240 the box is 160 × 120; 0x1e is 30.
std::string MarkedVideoSource(int width, int height, const std::string& mark) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "color=c=0x1e1e1e:s=" + w + "x" + h +
         ":d=0.2,drawbox=x=0:y=0:w=" + std::to_string(width / 2) +
         ":h=" + std::to_string(height / 2) + ":t=fill:color=" + mark;
}

}  // namespace platform::testing
