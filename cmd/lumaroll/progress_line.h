// The progress line on a terminal: fitted to the terminal's width, with what
// a longer earlier drawing left cleared. Elsewhere the line is written as it
// is built.
#ifndef LUMAROLL_CMD_LUMAROLL_PROGRESS_LINE_H_
#define LUMAROLL_CMD_LUMAROLL_PROGRESS_LINE_H_

#include <string>
#include <string_view>

namespace lumaroll {

// Draws progress lines for the terminal open as `fd` (standard error), or
// as plain text when `fd` is -1 or no terminal.
void setProgressTerminal(int fd);

// The width in columns of the terminal progress lines are drawn for; 0 when
// they are not drawn for a terminal.
int progressTerminalColumns();

// The progress line of `head` (bar and percentage, with the two spaces after
// it), `filename` and `tail` (the two separators, size and cloud text) for a
// terminal of `columns` columns: "\r", the text cut to columns - 1 (so the
// cursor never wraps) by shortening the file name in its middle with "…"
// (or the whole text, when even the name's room is gone), then "\x1b[K",
// which clears the rest of the line. Characters count as one column each.
std::string fitProgressLine(std::string_view head, std::string_view filename,
                            std::string_view tail, int columns);

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_PROGRESS_LINE_H_
