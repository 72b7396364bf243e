// LibRaw's input over memory or a file descriptor (see raw_input.h).
#include "platform/formats/raw_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The file's window: most of LibRaw's reads are a few bytes at a time.
constexpr size_t kWindowBytes = 256 * 1024;
// The longest number text scanf_one reads: LibRaw scans single numbers.
constexpr size_t kMaxScanBytes = 64;

}  // namespace

// fd_ keeps its -1 here, which is how Peek and read tell memory from a file.
RawInput::RawInput(std::string_view data) : data_(data), size_(data.size()) {}

RawInput::RawInput(int fd) : fd_(fd) {
  struct stat st;
  // When fstat fails or the file is empty, size_ stays 0 and the input is at its end from the
  // start.
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    size_ = static_cast<uint64_t>(st.st_size);
  }
}

size_t RawInput::ReadFileAt(uint64_t offset, char* out, size_t want) {
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on until all have come. An
  // interrupted call is retried; end of file and any other error both stop it.
  while (done < want) {
    const ssize_t n =
        pread(fd_, out + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The size can only shrink. A file measured at 4096 bytes but cut to 100 gives 100 here, and eof
  // and later seeks then follow the new end.
  if (done < want) size_ = std::min(size_, offset + done);
  return done;
}

std::string_view RawInput::Peek(size_t want) {
  if (position_ >= size_) return {};
  want = static_cast<size_t>(std::min<uint64_t>(want, size_ - position_));
  if (fd_ < 0) return data_.substr(static_cast<size_t>(position_), want);
  // The window must hold the whole request, otherwise it is refilled from the current position.
  // The view returned for a file points into window_ and lasts only until the next refill.
  const bool inside = position_ >= window_start_ &&
                      position_ + want <= window_start_ + window_.size();
  if (!inside) {
    window_start_ = position_;
    window_.resize(static_cast<size_t>(
        std::min<uint64_t>(std::max(want, kWindowBytes), size_ - position_)));
    // The second resize drops the part that pread could not fill, so stale bytes are never handed
    // out.
    window_.resize(ReadFileAt(window_start_, window_.data(), window_.size()));
  }
  const size_t at = static_cast<size_t>(position_ - window_start_);
  if (at >= window_.size()) return {};
  return std::string_view(window_).substr(at, want);
}

int RawInput::read(void* ptr, size_t size, size_t count) {
  if (size == 0 || count == 0 || position_ >= size_) return 0;
  const uint64_t left = size_ - position_;
  // Comparing with left / size avoids overflow in size * count. With 3 bytes left and two items of
  // 2 bytes asked, 2 > 1, so want is 3; the position moves by 3 and one whole item is reported.
  const size_t want =
      count > left / size ? static_cast<size_t>(left) : size * count;
  size_t got = 0;
  if (fd_ >= 0 && want > kWindowBytes) {
    // Large blocks go straight from the file.
    got = ReadFileAt(position_, static_cast<char*>(ptr), want);
  } else {
    const std::string_view bytes = Peek(want);
    // Nothing to copy from a file found shorter than its size (Peek then
    // gives an empty view, whose data may be null).
    if (!bytes.empty()) std::memcpy(ptr, bytes.data(), bytes.size());
    got = bytes.size();
  }
  position_ += got;
  return static_cast<int>(got / size);
}

int RawInput::seek(INT64 offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(position_);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(size_);
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  // A sum beyond 64 bits goes to the nearer end, as the clamp below does for other targets: from
  // 16 in 21 bytes, +100 lands on 21. Only an unknown whence fails.
  if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target)) {
    target = offset < 0 ? 0 : static_cast<int64_t>(size_);
  }
  position_ = static_cast<uint64_t>(
      std::clamp<int64_t>(target, 0, static_cast<int64_t>(size_)));
  return 0;
}

int RawInput::get_char() {
  const std::string_view byte = Peek(1);
  if (byte.empty()) return -1;
  ++position_;
  // The cast keeps a byte of 0xFF at 255, distinct from the -1 for the end.
  return static_cast<unsigned char>(byte[0]);
}

char* RawInput::gets(char* line, int capacity) {
  if (capacity <= 0) return nullptr;
  int length = 0;
  // One place is kept for the terminator, and a newline is stored with its line, as fgets does.
  while (length + 1 < capacity) {
    const int c = get_char();
    if (c < 0) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  return length == 0 && capacity > 1 ? nullptr : line;
}

int RawInput::scanf_one(const char* format, void* value) {
  const std::string_view head = Peek(kMaxScanBytes);
  // sscanf needs a terminated string, which a view does not promise.
  const std::string text(head);
  // The conversion, then how many characters it took.
  const std::string counted = std::string(format) + "%n";
  int used = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int converted =
      std::sscanf(text.c_str(), counted.c_str(), value, &used);
#pragma GCC diagnostic pop
  // The count from %n includes leading blanks, so " 42 rest" moves the position by 3. Without a
  // conversion it stays put.
  if (converted == 1) position_ += static_cast<uint64_t>(used);
  return converted;
}

}  // namespace platform
