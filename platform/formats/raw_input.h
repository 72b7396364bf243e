// The bytes LibRaw decodes: one input over memory or over an open file, so
// a RAW decodes to the same result wherever its bytes are read from.
#ifndef LUMAROLL_PLATFORM_FORMATS_RAW_INPUT_H_
#define LUMAROLL_PLATFORM_FORMATS_RAW_INPUT_H_

#include <libraw/libraw_datastream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// LibRaw's input, with stdio's answers at every position: reads stop at the
// end, seeks stay within [0, size]. A file is read through its descriptor
// with pread, buffered; its size is taken when the input is made, and a
// file found shorter while it is read ends where its bytes end.
class RawInput final : public LibRaw_abstract_datastream {
 public:
  // Reads `data`, which must outlive the input.
  explicit RawInput(std::string_view data);
  // Reads the open regular file `fd`, which must stay open.
  explicit RawInput(int fd);

  int valid() override { return 1; }
  int read(void* ptr, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return static_cast<INT64>(position_); }
  INT64 size() override { return static_cast<INT64>(size_); }
  int get_char() override;
  char* gets(char* line, int capacity) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return position_ >= size_; }
  void* make_jas_stream() override { return nullptr; }

 private:
  // Up to `want` bytes from the current position, without moving it: fewer
  // only at the end.
  std::string_view Peek(size_t want);
  // Copies `want` bytes at `offset` of the file into `out`; answers how
  // many there were, and ends the input after them when fewer.
  size_t ReadFileAt(uint64_t offset, char* out, size_t want);

  int fd_ = -1;
  std::string_view data_;  // memory input, or the file's window
  uint64_t window_start_ = 0;
  std::string window_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_RAW_INPUT_H_
