// After restrictDllSearch, a DLL is loaded by name from System32 and the executable's folder
// only; one planted in the current folder or on PATH is not found.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dll_search/dll_search.h"
#include "support/test_support.h"

namespace norvane {
namespace {

bool loads(const wchar_t* name) {
  HMODULE module = LoadLibraryW(name);
  if (!module) return false;
  FreeLibrary(module);
  return true;
}

TEST(DllSearch, PlantedLibrariesAreFoundBeforeButNotAfter) {
  // One copy in the folder that becomes the current folder, one in a folder put first on PATH.
  const std::filesystem::path dll =
      std::filesystem::path(PLANTED_DLL_FOLDER) / "norvane-planted.dll";
  test::TemporaryFolder planted, pathFolder;
  std::filesystem::copy_file(dll, planted.path() / "in-current-folder.dll");
  std::filesystem::copy_file(dll, pathFolder.path() / "on-path.dll");
  test::ScopedEnvironment pathWithPlant(
      "PATH", test::utf8Path(pathFolder.path()) + ";" + environmentVariable("PATH").value_or(""));
  ASSERT_TRUE(SetCurrentDirectoryW(planted.path().wstring().c_str()));

  // Without the restriction Windows searches both, so the fixture shows what is at stake.
  EXPECT_TRUE(loads(L"in-current-folder.dll"));
  EXPECT_TRUE(loads(L"on-path.dll"));

  ASSERT_TRUE(restrictDllSearch());

  struct Case {
    const wchar_t* name;
    bool found;
  };
  for (const Case& c : {Case{L"in-current-folder.dll", false}, Case{L"on-path.dll", false},
                        Case{L"norvane-beside-app.dll", true}, Case{L"winhttp.dll", true}}) {
    EXPECT_EQ(loads(c.name), c.found) << test::utf8Path(c.name);
  }
  SetCurrentDirectoryW(std::filesystem::temp_directory_path().wstring().c_str());
}

}  // namespace
}  // namespace norvane
