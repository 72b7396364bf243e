// Tests of the resource manager: exact copies of files and of bytes held in
// memory, completion on a thread of the layer's own, never overwriting, and
// no file left after a failure; and the scripted double.
#include "platform/managers/resource_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/work_queue.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/scripted_managers.h"
#include "platform/testing/test_images.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Drives resource writes through real files in a temporary directory and checks the outcome, the
// file contents and the whole output directory after each. ResourceOf puts test data into an
// in-memory library as a file or as bytes, so the cases run both ways the copier can take. Write
// turns the asynchronous request into a blocking call, which lets a test look at the disk as soon
// as it returns. The last test swaps the process-wide manager and must put the default back before
// it ends.
struct Written {
  base::Status outcome;
  std::thread::id thread;
};

class ResourceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/lumaroll_resource_manager_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Sources are kept apart from targets, so a listing of out/ shows only what a test or its
    // writes put there.
    fs::create_directories(dir_ + "/src");
    fs::create_directories(dir_ + "/out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A resource whose data is `data`: a file in src/ when `in_file`.
  std::shared_ptr<const AssetResource> ResourceOf(const std::string& data,
                                                  bool in_file) {
    MemoryLibrary::ResourceSpec resource;
    // The counter makes each name unique (r1, r2, ...), as it serves as both the source file's
    // name and the asset's id.
    resource.original_filename = "r" + std::to_string(++resources_);
    if (in_file) {
      resource.data.path = dir_ + "/src/" + *resource.original_filename;
      std::ofstream(resource.data.path, std::ios::binary) << data;
    } else {
      // Non-null bytes make the copier write from memory; in the other branch they stay null and
      // it copies the file at the path.
      resource.data.bytes = std::make_shared<const std::string>(data);
    }
    MemoryLibrary::AssetSpec details;
    // Read before the resource is moved into the list below.
    details.id = *resource.original_filename;
    details.resources.push_back(std::move(resource));
    auto asset = library_.AddAsset(album_, std::move(details));
    return library_.AssetResourcesForAsset(*asset).at(0);
  }

  // Blocks until the completion has run. The handler captures `out` and `done` by reference, which
  // holds only because this frame waits for the signal.
  Written Write(ResourceManager& manager, const AssetResource& resource,
                const std::string& path, bool replace = false) {
    Written out;
    Semaphore done;
    AssetResourceRequestOptions options;
    // Set so that the scripted double's record can show that the options reach the manager.
    options.network_access_allowed = true;
    options.replace_existing = replace;
    manager.WriteDataForAssetResource(resource, path, options,
                                      [&](base::Status outcome) {
                                        out.outcome = std::move(outcome);
                                        out.thread = std::this_thread::get_id();
                                        // Signalled last: once the waiter wakes, it reads both
                                        // fields of `out`.
                                        done.Signal();
                                      });
    done.Wait();
    EXPECT_NE(out.thread, std::this_thread::get_id());
    return out;
  }

  // Hidden entries are listed too, so a leftover `.tmp-` file would break a comparison with the
  // expected set.
  std::set<std::string> OutEntries() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/out")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  std::string dir_;
  int resources_ = 0;
  // Declared before `album_`, whose initializer adds the album to it.
  MemoryLibrary library_;
  std::shared_ptr<const AssetCollection> album_ =
      library_.AddAlbum({"album", "Album"});
};

// Bytes of every value, several copy chunks long.
std::string Payload() {
  std::string data;
  // 7 is odd, so i * 7 modulo 256 takes each byte value once in every 256 steps: i = 36 gives 252,
  // i = 37 gives 259, stored as 3.
  for (int i = 0; i < 700000; ++i) data.push_back(static_cast<char>(i * 7));
  return data;
}

TEST_F(ResourceManagerTest, WritesAnExactCopyOnAThreadOfItsOwn) {
  const std::string data = Payload();
  for (bool in_file : {true, false}) {
    SCOPED_TRACE(in_file ? "file" : "bytes");
    // Each pass needs its own target, as a write without replace fails on an existing file.
    const std::string target =
        dir_ + "/out/copy-" + (in_file ? "file" : "bytes");
    Written out =
        Write(DefaultResourceManager(), *ResourceOf(data, in_file), target);
    EXPECT_TRUE(out.outcome.ok()) << out.outcome.message();
    EXPECT_EQ(testing::FileContents(target), data);
  }
  // An empty resource is an empty file.
  Write(DefaultResourceManager(), *ResourceOf("", false), dir_ + "/out/empty");
  // The bytes pointer is non-null though the string is empty, so this goes the in-memory way: no
  // write call is made, yet the file must still appear.
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/out/empty"));
  EXPECT_EQ(fs::file_size(dir_ + "/out/empty"), 0u);
  EXPECT_EQ(OutEntries(),
            (std::set<std::string>{"copy-file", "copy-bytes", "empty"}));
}

TEST_F(ResourceManagerTest, NeverOverwritesAndLeavesNothingAfterAFailure) {
  std::ofstream(dir_ + "/out/taken") << "keep me";
  // A link to nothing: a plain creating open would follow it and make `nowhere`, so the name must
  // count as taken even though its target is missing.
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/out/dangling");
  fs::create_directories(dir_ + "/out/dir");
  for (bool in_file : {true, false}) {
    SCOPED_TRACE(in_file ? "file" : "bytes");
    auto resource = ResourceOf("new data", in_file);
    // With the trailing slash, `dir/` names no file; for bytes it is refused before a temporary
    // file is made.
    for (const char* name : {"taken", "dangling", "dir", "dir/"}) {
      SCOPED_TRACE(name);
      Written out =
          Write(DefaultResourceManager(), *resource, dir_ + "/out/" + name);
      EXPECT_FALSE(out.outcome.ok());
    }
    // The parent directory is missing, and the write must fail rather than create it.
    EXPECT_FALSE(Write(DefaultResourceManager(), *resource, dir_ + "/missing/x")
                     .outcome.ok());
  }
  EXPECT_EQ(testing::FileContents(dir_ + "/out/taken"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/out/dangling"));
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/out/dir"));
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));

  // A source that cannot be read leaves no target.
  MemoryLibrary::ResourceSpec gone;
  // Built by hand because ResourceOf would create the source file.
  gone.data.path = dir_ + "/src/gone";
  MemoryLibrary::AssetSpec details;
  details.id = "gone";
  details.resources.push_back(gone);
  auto asset = library_.AddAsset(album_, details);
  auto resource = library_.AssetResourcesForAsset(*asset).at(0);
  EXPECT_FALSE(Write(DefaultResourceManager(), *resource, dir_ + "/out/gone")
                   .outcome.ok());
  EXPECT_EQ(OutEntries(), (std::set<std::string>{"taken", "dangling", "dir"}));
}

// Asked to, a write replaces a file or a link (never what it points to) in
// one step, but never a directory.
TEST_F(ResourceManagerTest, ReplacesAFileWhenAskedButNeverADirectory) {
  std::ofstream(dir_ + "/outside") << "not mine";
  for (bool in_file : {true, false}) {
    SCOPED_TRACE(in_file ? "file" : "bytes");
    // Reset on each pass; otherwise the second would find "new data" left by the first and prove
    // nothing.
    std::ofstream(dir_ + "/out/taken") << "old data";
    // After the first pass this is a regular file, and create_symlink throws if the name exists.
    // Removing an absent name is no error.
    fs::remove(dir_ + "/out/link");
    fs::create_symlink(dir_ + "/outside", dir_ + "/out/link");
    fs::create_directories(dir_ + "/out/dir");
    auto resource = ResourceOf("new data", in_file);
    for (const char* name : {"taken", "link"}) {
      EXPECT_TRUE(Write(DefaultResourceManager(), *resource,
                        dir_ + "/out/" + name, /*replace=*/true)
                      .outcome.ok())
          << name;
      EXPECT_EQ(testing::FileContents(dir_ + "/out/" + name), "new data")
          << name;
    }
    // Reading through a surviving link would also give "new data", so this check and the one on
    // `outside` show that the link itself was replaced.
    EXPECT_FALSE(fs::is_symlink(dir_ + "/out/link"));
    EXPECT_FALSE(Write(DefaultResourceManager(), *resource, dir_ + "/out/dir",
                       /*replace=*/true)
                     .outcome.ok());
    EXPECT_TRUE(fs::is_empty(dir_ + "/out/dir"));
  }
  EXPECT_EQ(testing::FileContents(dir_ + "/outside"), "not mine");
  EXPECT_EQ(OutEntries(), (std::set<std::string>{"taken", "link", "dir"}));
}

TEST_F(ResourceManagerTest, InstalledAndScriptedManagers) {
  // Taken before the double is installed, so the end of the test can compare addresses; the copier
  // is a static that is never freed.
  ResourceManager& copier = DefaultResourceManager();
  auto scripted = std::make_shared<ScriptedResourceManager>();
  // Null shows that no earlier test left a manager installed.
  EXPECT_EQ(SetDefaultResourceManagerForTesting(scripted), nullptr);
  EXPECT_EQ(&DefaultResourceManager(), scripted.get());

  scripted->FailWritesTo("fails.jpg");
  auto resource = ResourceOf("data", true);
  EXPECT_FALSE(
      Write(DefaultResourceManager(), *resource, dir_ + "/out/fails.jpg")
          .outcome.ok());
  EXPECT_TRUE(Write(DefaultResourceManager(), *resource, dir_ + "/out/ok.jpg")
                  .outcome.ok());
  EXPECT_EQ(OutEntries(), (std::set<std::string>{"ok.jpg"}));
  // The failed request is recorded as well, so the successful one is at index 1.
  ASSERT_EQ(scripted->requests().size(), 2u);
  EXPECT_EQ(scripted->requests()[1].path, dir_ + "/out/ok.jpg");
  EXPECT_TRUE(scripted->requests()[1].options.network_access_allowed);
  EXPECT_NE(scripted->requests()[1].completion_thread,
            std::this_thread::get_id());

  // Hands back the double and restores the default for whatever runs next in this process.
  EXPECT_EQ(SetDefaultResourceManagerForTesting(nullptr), scripted);
  EXPECT_EQ(&DefaultResourceManager(), &copier);
}

}  // namespace
}  // namespace platform
