/*
 * Checks how file URLs split into path, last component and absolute string, and when they count as
 * folders. The first test works on path texts in a table; the second needs a folder that really
 * exists, which is why the sandbox fixture is used.
 */
#include "platform/foundation/system/url.h"

#include <gtest/gtest.h>

#include "tests/platform/foundation/system/sandbox_fixture.h"

namespace platform {
namespace {

using URLTest = SandboxTest;

TEST_F(URLTest, FileURLParts) {
  struct Case {
    URL url;
    std::string path, last, absolute;
    bool directory;
  };
  const Case cases[] = {
      {URL::fileURLWithPath("/a/b.log"), "/a/b.log", "b.log", "file:///a/b.log", false},
      {URL::fileURLWithPath("/a/b/"), "/a/b", "b", "file:///a/b/", true},
      {URL::fileURLWithPath("/a", true).appendingPathComponent("Application Support"),
       "/a/Application Support", "Application Support", "file:///a/Application%20Support", false},
      {URL::fileURLWithPath("/a").appending("sub/", URL::DirectoryHint::inferFromPath), "/a/sub",
       "sub", "file:///a/sub/", true},
      {URL::fileURLWithPath("/a/b/c.txt").deletingLastPathComponent(), "/a/b", "b", "file:///a/b/",
       true},
      {URL::fileURLWithPath("/"), "/", "/", "file:///", true},
      {URL::fileURLWithPath("/x/%é#?"), "/x/%é#?", "%é#?", "file:///x/%25%C3%A9%23%3F", false},
      {URL(), "", "", "file://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(c.url.isFileURL());
    EXPECT_EQ(c.url.path(), c.path);
    EXPECT_EQ(c.url.lastPathComponent(), c.last);
    EXPECT_EQ(c.url.absoluteString(), c.absolute);
    EXPECT_EQ(c.url.hasDirectoryPath(), c.directory);
  }
  EXPECT_EQ(URL::fileURLWithPath("/a/QVXAgentLog.log").pathExtension(), "log");
}

TEST_F(URLTest, ExistingFolderGivesAFolderURL) {
  // Neither a trailing slash hint nor a directory flag is passed, so the folder on disk decides.
  const auto url = URL::fileURLWithPath(AppSandbox::cachesDirectory());
  EXPECT_TRUE(url.hasDirectoryPath());
  EXPECT_EQ(url.absoluteString().back(), '/');
}

}  // namespace
}  // namespace platform
