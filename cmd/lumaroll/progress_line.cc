// Fitting the progress line to a terminal's width.
#include "cmd/lumaroll/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace lumaroll {
namespace {

std::atomic<int> terminalFd{-1};

// The byte offsets where the UTF-8 characters of `text` begin, and its
// length at the end: a continuation byte starts none.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      starts.push_back(i);
    }
  }
  starts.push_back(text.size());
  return starts;
}

std::size_t characterCount(std::string_view text) {
  return characterStarts(text).size() - 1;
}

// The first `n` characters of `text`.
std::string_view firstCharacters(std::string_view text, std::size_t n) {
  const std::vector<std::size_t> starts = characterStarts(text);
  return text.substr(0, starts[std::min(n, starts.size() - 1)]);
}

// The last `n` characters of `text`.
std::string_view lastCharacters(std::string_view text, std::size_t n) {
  const std::vector<std::size_t> starts = characterStarts(text);
  const std::size_t count = starts.size() - 1;
  return text.substr(starts[count - std::min(n, count)]);
}

}  // namespace

void setProgressTerminal(int fd) {
  terminalFd.store(fd >= 0 && isatty(fd) == 1 ? fd : -1);
}

int progressTerminalColumns() {
  const int fd = terminalFd.load();
  if (fd < 0) return 0;
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::string fitProgressLine(std::string_view head, std::string_view filename,
                            std::string_view tail, int columns) {
  constexpr std::string_view kEllipsis = "\u2026";
  const std::size_t room =
      columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0;
  const std::size_t fixed = characterCount(head) + characterCount(tail);
  const std::size_t nameLength = characterCount(filename);
  std::string line = "\r";
  if (fixed + nameLength <= room) {
    line.append(head).append(filename).append(tail);
  } else if (fixed + 3 <= room) {
    // The name's start and end stay: they tell the album and the extension.
    const std::size_t keep = room - fixed - 1;
    const std::size_t front = (keep + 1) / 2;
    line.append(head)
        .append(firstCharacters(filename, front))
        .append(kEllipsis)
        .append(lastCharacters(filename, keep - front))
        .append(tail);
  } else {
    std::string whole(head);
    whole.append(tail);
    line.append(firstCharacters(whole, room));
  }
  line += "\x1b[K";
  return line;
}

}  // namespace lumaroll
