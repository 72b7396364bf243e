// Tests of LibRaw's input: memory and file answer alike, as stdio would.
#include "platform/formats/raw_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/test_scratch_dir.h"

namespace platform {
namespace {

// Every answer of a run of calls, as text, to compare the two inputs.
std::vector<std::string> Walk(RawInput& in) {
  std::vector<std::string> seen;
  auto note = [&](const std::string& what, long long value) {
    seen.push_back(what + "=" + std::to_string(value));
  };
  char bytes[8] = {};
  note("size", in.size());
  note("read4", in.read(bytes, 1, 4));
  seen.push_back(std::string(bytes, 4));
  note("char", in.get_char());
  char line[32];
  seen.push_back(in.gets(line, sizeof line) != nullptr ? line : "(null)");
  int number = 0;
  note("scan", in.scanf_one("%d", &number));
  note("number", number);
  note("tell", in.tell());
  note("seek_past_end", in.seek(100, SEEK_CUR));
  note("tell", in.tell());
  note("eof", in.eof());
  note("char_at_end", in.get_char());
  note("read_at_end", in.read(bytes, 1, 4));
  seen.push_back(in.gets(line, sizeof line) != nullptr ? line : "(null)");
  note("seek_before_start", in.seek(-3, SEEK_SET));
  note("tell", in.tell());
  in.seek(-3, SEEK_END);
  // Two items of two bytes where three bytes are left: one whole item,
  // and the bytes of the part read, as fread does.
  note("items", in.read(bytes, 2, 2));
  note("tell", in.tell());
  note("eof", in.eof());
  return seen;
}

class RawInputTest : public testing::ScratchDirTest {};

TEST_F(RawInputTest, MemoryAndFileAnswerAlike) {
  const std::string data("II*\0line one\n 42 rest", 21);
  const std::vector<std::string> expected = {
      "size=21",       "read4=4",   std::string("II*\0", 4),
      "char=108",      "ine one\n", "scan=1",
      "number=42",     "tell=16",   "seek_past_end=0",
      "tell=21",       "eof=1",     "char_at_end=-1",
      "read_at_end=0", "(null)",    "seek_before_start=0",
      "tell=0",        "items=1",   "tell=21",
      "eof=1"};
  RawInput memory(data);
  EXPECT_EQ(Walk(memory), expected);

  const int fd = open(WriteFile("in.tif", data).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RawInput file(fd);
  EXPECT_EQ(Walk(file), expected);
  close(fd);
}

TEST_F(RawInputTest, FileReadsAcrossItsBufferAndLargeBlocks) {
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const int fd = open(WriteFile("big", data).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RawInput file(fd);
  // Small reads either side of the buffer's edge, then a block larger than
  // the buffer, then single bytes again.
  file.seek(256 * 1024 - 3, SEEK_SET);
  std::string got(6, '\0');
  ASSERT_EQ(file.read(got.data(), 1, got.size()), 6);
  EXPECT_EQ(got, data.substr(256 * 1024 - 3, 6));
  std::string block(600 * 1024, '\0');
  ASSERT_EQ(file.read(block.data(), 1024, 600), 600);
  EXPECT_EQ(block, data.substr(256 * 1024 + 3, block.size()));
  EXPECT_EQ(file.get_char(),
            static_cast<unsigned char>(data[256 * 1024 + 3 + block.size()]));
  close(fd);
}

TEST_F(RawInputTest, FileCutShortEndsWhereItsBytesEnd) {
  const std::string path = WriteFile("cut", std::string(4096, 'x'));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RawInput file(fd);
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  std::string got(4096, '\0');
  EXPECT_EQ(file.read(got.data(), 1, got.size()), 100);
  EXPECT_TRUE(file.eof());
  EXPECT_EQ(file.get_char(), -1);
  close(fd);
}

}  // namespace
}  // namespace platform
