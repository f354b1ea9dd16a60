#include "platform/files/temporary_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/files/files.h"
#include "support/test_support.h"

namespace norvane {
namespace {

std::set<std::string> namesIn(const std::string& folder) {
  Result<std::vector<std::string>> names = listFolder(folder);
  EXPECT_TRUE(names) << (names ? "" : names.error().message());
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

TEST(TemporaryFiles, SiblingIsHiddenBesideTheFile) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/home/ann/.norvane-vpn/wg.key", "/", "/home/ann/.norvane-vpn/.wg.key.tmp-Ab3xYz"},
      {"device.token", "/", ".device.token.tmp-Ab3xYz"},
      {"/wg.key", "/", "/.wg.key.tmp-Ab3xYz"},
      {"C:\\Users\\Ann\\.norvane-vpn\\device.token", "\\/",
       "C:\\Users\\Ann\\.norvane-vpn\\.device.token.tmp-Ab3xYz"},
      {"C:\\Users/Ann\\x/wg.key", "\\/", "C:\\Users/Ann\\x/.wg.key.tmp-Ab3xYz"},
      {"a\\b", "/", ".a\\b.tmp-Ab3xYz"},  // a backslash is part of a POSIX name
  };
  for (const auto& [path, separators, sibling] : cases) {
    EXPECT_EQ(temporarySiblingPath(path, separators, "Ab3xYz"), sibling) << path;
  }
}

TEST(TemporaryFiles, RecognisesOnlyTheSiblingForm) {
  const std::pair<std::string, bool> cases[] = {
      {".wg.key.tmp-Ab3xYz", true},
      {".device.token.tmp-000000", true},
      {".a.tmp-zzzzzz", true},
      {".x.tmp-y.tmp-ABCDEF", true},
      {"wg.key", false},
      {"device.token", false},
      {"norvane.log", false},
      {"wg.key.tmp-Ab3xYz", false},    // not hidden
      {"wg.key.tmp-4242-0", false},    // another program's way of naming
      {".wg.key.tmp-Ab3xY", false},    // five random characters
      {".wg.key.tmp-Ab3xYz1", false},  // seven
      {".wg.key.tmp-Ab-xYz", false},   // not a letter or digit
      {".wg.key.tmp-Ab3x\xC3\xA9", false},
      {".wg.key.TMP-Ab3xYz", false},
      {".wg.key.tmp-Ab3xYz.bak", false},
      {".tmp-Ab3xYz", false},  // no name in front
      {"..tmp-Ab3xYz", false},
      {"", false},
  };
  for (const auto& [name, temporary] : cases) {
    EXPECT_EQ(isTemporaryFileName(name), temporary) << name;
  }
}

TEST(TemporaryFiles, RandomSuffixesHaveTheRecognisedForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string suffix = randomTemporarySuffix();
    EXPECT_TRUE(isTemporaryFileName(".wg.key.tmp-" + suffix)) << suffix;
    seen.insert(suffix);
  }
  EXPECT_GT(seen.size(), 1u);
}

// What a crash would leave behind is whatever stands in the folder while a write is under way.
TEST(TemporaryFiles, AWriteUnderWayShowsOnlyTheFileAndOneRecognisedSibling) {
  test::TemporaryFolder root;
  const std::string path = root / "wg.key";
  const std::string content(4 << 20, 'k');
  std::atomic<bool> seenSibling{false};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 500 && !seenSibling; ++i) EXPECT_TRUE(writePrivateFile(path, content));
    writing = false;
  });
  std::set<std::string> strangers;
  while (writing) {
    Result<std::vector<std::string>> names = listFolder(test::utf8Path(root.path()));
    ASSERT_TRUE(names);
    int siblings = 0;
    for (const std::string& name : *names) {
      if (isTemporaryFileName(name) && name.starts_with(".wg.key.tmp-")) {
        ++siblings;
      } else if (name != "wg.key") {
        strangers.insert(name);
      }
    }
    EXPECT_LE(siblings, 1);
    if (siblings) seenSibling = true;
  }
  writer.join();
  EXPECT_TRUE(seenSibling) << "no write was caught under way";
  EXPECT_EQ(strangers, std::set<std::string>{});
  EXPECT_EQ(namesIn(test::utf8Path(root.path())), std::set<std::string>{"wg.key"});
}

TEST(TemporaryFiles, RemovesTheSiblingsAndNothingElse) {
  test::TemporaryFolder root;
  const std::string kept[] = {
      "wg.key",      "device.token", "norvane.log", "wg.key.tmp-4242-0", ".wg.key.tmp-Ab3xY",
      "t\xC3\xB6ken"};
  const std::string stray[] = {".wg.key.tmp-Ab3xYz", ".device.token.tmp-Q9z0Kk",
                               ".t\xC3\xB6ken.tmp-000000"};
  for (const std::string& name : kept) std::ofstream(test::pathFromUtf8(root / name)) << "keep";
  for (const std::string& name : stray) std::ofstream(test::pathFromUtf8(root / name)) << "secret";
  // A folder is not a file left by a write, whatever its name.
  ASSERT_TRUE(createPrivateDirectory(root / ".cache.tmp-Ab3xYz"));

  removeTemporaryFiles(test::utf8Path(root.path()));

  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(".cache.tmp-Ab3xYz");
  EXPECT_EQ(namesIn(test::utf8Path(root.path())), expected);
  for (const std::string& name : kept) EXPECT_EQ(readWholeFile(root / name), "keep") << name;
}

TEST(ListFolder, NamesEverythingButTheDotEntriesAndFailsForAMissingFolder) {
  test::TemporaryFolder root;
  EXPECT_EQ(namesIn(test::utf8Path(root.path())), std::set<std::string>{});
  std::ofstream(test::pathFromUtf8(root / "Zo\xC3\xAB \xE6\x97\xA5")) << "x";
  std::ofstream(test::pathFromUtf8(root / ".hidden")) << "x";
  ASSERT_TRUE(createPrivateDirectory(root / "sub"));
  EXPECT_EQ(namesIn(test::utf8Path(root.path())),
            (std::set<std::string>{"Zo\xC3\xAB \xE6\x97\xA5", ".hidden", "sub"}));

  Result<std::vector<std::string>> missing = listFolder(root / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing"), std::string::npos)
      << missing.error().message();
  removeTemporaryFiles(root / "missing");  // nothing to list, nothing to do
}

}  // namespace
}  // namespace norvane
