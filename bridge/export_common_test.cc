// Tests of the preview file names: names that fit are left as they are, and
// longer ones are cut to the file name limit at a character boundary, each
// still the asset's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "bridge/export_internal.h"
#include "platform/model/value.h"

namespace bridge {
namespace {

TEST(PreviewFileName, NamesThatFitAreUnchanged) {
  const std::string fits(kMaxFileNameBytes - 9, 'a');  // "0000_" and ".jpg"
  EXPECT_EQ(preview_file_name(0, fits), "0000_" + fits + ".jpg");
  EXPECT_EQ(preview_file_name(12345, "X"), "12345_X.jpg");
}

TEST(PreviewFileName, LongNamesAreCutAtACharacterAndStayApart) {
  // "é" is two bytes: every cut position meets one half of it or the other.
  std::string common;
  while (common.size() < 400) common += "Travel_\xc3\xa9t\xc3\xa9_";
  struct Case {
    uint64_t index;
    std::string identifier;
  };
  const Case cases[] = {
      {0, common + "IMG_0001.JPG"},
      {0, common + "IMG_0002.JPG"},  // the same cut part as the first
      {7, common + "IMG_0001.JPG"},
      {0, "x" + common + "IMG_0001.JPG"},  // the cut moves by one byte
      {0, std::string(kMaxFileNameBytes - 8, 'a')},  // one byte too long
      {UINT64_MAX, common},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const std::string name = preview_file_name(c.index, c.identifier);
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_GE(name.size(), kMaxFileNameBytes - 1);  // at most half an "é" less
    EXPECT_TRUE(platform::IsValidUTF8(name));
    const std::string prefix = preview_file_name(c.index, "");
    EXPECT_EQ(name.substr(0, prefix.size() - 4),
              prefix.substr(0, prefix.size() - 4));
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
    // The cut part is the start of the identifier, then "~" and the hash.
    const size_t tilde = name.size() - 4 - 17;
    EXPECT_EQ(name[tilde], '~');
    const size_t start = prefix.size() - 4;
    EXPECT_EQ(
        c.identifier.compare(0, tilde - start, name, start, tilde - start), 0);
    // The same asset at the same index always gets the same name.
    EXPECT_EQ(preview_file_name(c.index, c.identifier), name);
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

}  // namespace
}  // namespace bridge
