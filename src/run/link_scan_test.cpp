// The entry cache of one link's work holds a bounded part of what it was
// asked (the number of paths, and their bytes), and gives it again as it
// was found.

#include "run/link_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.h"

namespace ostrel {
namespace {

TEST(EntryCache, HoldsPathsUpToABoundOfTheirBytes) {
  // Paths of 4000 bytes: a few thousand of them fill the bound long
  // before their number does. What is not held is asked again.
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    paths.push_back(dir.path(std::to_string(i) + std::string(4000, 'x')));
  }
  TestHost host;
  EntryCache cache;
  DirEntry entry;
  for (const std::string& path : paths) {
    EXPECT_FALSE(cache.lookUp(host, path, entry));
  }
  ASSERT_EQ(3000, host.calls["findFirst"]);
  host.calls["findFirst"] = 0;
  for (const std::string& path : paths) {
    EXPECT_FALSE(cache.lookUp(host, path, entry));
  }
  // 8 MiB hold about 2,000 of them: the first ones, and not the rest.
  EXPECT_GT(host.calls["findFirst"], 500);
  EXPECT_LT(host.calls["findFirst"], 1500);
  host.calls["findFirst"] = 0;
  EXPECT_FALSE(cache.lookUp(host, paths.front(), entry));
  EXPECT_EQ(0, host.calls["findFirst"]);
}

TEST(EntryCache, GivesAgainWhatTheLookUpFound) {
  TempDir dir;
  dir.write("0001ABCD.MO0", "abc");
  dir.write("x.zip", "");
  const struct {
    std::string path;
    const char* name;  // nullptr: not found
  } cases[] = {
      {dir.path("0001abcd.mo0"), "0001ABCD.MO0"},  // in another case
      {dir.path("0001ABCD.MO0"), "0001ABCD.MO0"},
      {dir.path("x.zip"), "x.zip"},
      {dir.path("missing.zip"), nullptr},
  };
  TestHost host;
  EntryCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DirEntry first;
    EXPECT_EQ(c.name != nullptr, cache.lookUp(host, c.path, first));
    host.calls["findFirst"] = 0;
    DirEntry again;
    again.name = "left from before";
    EXPECT_EQ(c.name != nullptr, cache.lookUp(host, c.path, again));
    EXPECT_EQ(0, host.calls["findFirst"]);
    if (c.name != nullptr) {
      EXPECT_EQ(c.name, first.name);
      EXPECT_EQ(first.name, again.name);
      EXPECT_EQ(first.size, again.size);
      EXPECT_EQ(first.date, again.date);
      EXPECT_EQ(first.time, again.time);
      EXPECT_EQ(first.kind, again.kind);
    }
  }
}

}  // namespace
}  // namespace ostrel
