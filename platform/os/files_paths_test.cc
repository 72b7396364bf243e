// Table tests of the path text operations.
#include "platform/os/files_paths.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Exactly one "/" ends up between the parts, whatever slashes either side brings: "out//" with
// "/x.jpg" gives "out/x.jpg". Repeated slashes inside a part shrink to one and trailing ones go,
// so "a//b" with "c/" gives "a/b/c".
TEST(FilesPathsTest, AppendPathComponent) {
  struct Case {
    const char* path;
    const char* component;
    const char* want;
  };
  // An empty path adds no slash, which keeps the result relative.
  const Case cases[] = {
      {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/", "scratch.tiff", "/scratch.tiff"},
      {"", "scratch.tiff", "scratch.tiff"},
      {"out", "0007_A_B_C.jpg", "out/0007_A_B_C.jpg"},
      {"out//", "/x.jpg", "out/x.jpg"},
      {"a//b", "c/", "a/b/c"},
      {"/tmp/", "", "/tmp"},
      {"", "", ""},
      {"dir", "sub/file", "dir/sub/file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendPathComponent(c.path, c.component), c.want)
        << '"' << c.path << "\" + \"" << c.component << '"';
  }
}

// One table serves three functions because they must agree on the last component: "photo.jpg/"
// loses its slash first, then yields "jpg" and "photo".
TEST(FilesPathsTest, LastComponentExtensionAndStem) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* stem;  // the path without its extension
  };
  // A dot starts an extension only with something before and after it in the last component. Hence
  // ".hidden", "a." and "dir.d/file" have none, while ".scratch.tiff" splits at its last dot.
  const Case cases[] = {
      {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp/scratch"},
      {"/tmp/scratch", "scratch", "", "/tmp/scratch"},
      {"/tmp/", "tmp", "", "/tmp"},
      {"scratch///", "scratch", "", "scratch"},
      {"/", "/", "", "/"},
      {"", "", "", ""},
      {"a.b.c", "a.b.c", "c", "a.b"},
      {"IMG_0001.HEIC", "IMG_0001.HEIC", "HEIC", "IMG_0001"},
      {"README", "README", "", "README"},
      {".hidden", ".hidden", "", ".hidden"},
      {".scratch.tiff", ".scratch.tiff", "tiff", ".scratch"},
      {"a.", "a.", "", "a."},
      {"..", "..", "", ".."},
      {"scratch..tiff", "scratch..tiff", "tiff", "scratch."},
      {"scratch.bundle/", "scratch.bundle", "bundle", "scratch"},
      {"dir.d/file", "file", "", "dir.d/file"},
      {"/x/.d/", ".d", "", "/x/.d"},
      {"photo.jpg/", "photo.jpg", "jpg", "photo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LastPathComponent(c.path), c.last);
    EXPECT_EQ(PathExtension(c.path), c.extension);
    EXPECT_EQ(DeletingPathExtension(c.path), c.stem);
  }
}

}  // namespace
}  // namespace platform
