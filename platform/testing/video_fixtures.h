// Test support: videos written by the ffmpeg program, which tests run to
// make their fixtures.
#ifndef LUMAROLL_PLATFORM_TESTING_VIDEO_FIXTURES_H_
#define LUMAROLL_PLATFORM_TESTING_VIDEO_FIXTURES_H_

#include <string>
#include <vector>

namespace platform::testing {

// Whether the ffmpeg program can be run (tests skip without it).
bool FfmpegAvailable();

// Runs `ffmpeg -nostdin -y <args>` with its output discarded; whether it
// exited with status 0.
bool RunFfmpeg(const std::vector<std::string>& args);

// An ffmpeg lavfi source of 0.2 s of `width` × `height` frames, dark
// (30 of 255), with the top-left quarter in `mark` (an ffmpeg colour).
std::string MarkedVideoSource(int width, int height, const std::string& mark);

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_VIDEO_FIXTURES_H_
