// Owner-only access lists on Windows.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/files/files.h"
#include "platform/windows_text.h"
#include "support/test_support.h"

namespace norvane {
namespace {

std::vector<unsigned char> currentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return user;
}

bool runningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// On Windows the access list must be protected (nothing inherited from the parent) and hold
// exactly one entry: full access for the current user. Wine keeps neither the protection flag
// nor a list of one: it reports what it maps to the Unix mode, always with an entry for SYSTEM,
// and adds one for Everyone unless the mode is owner-only. So under Wine the check is that no
// entry admits anyone but the current user and SYSTEM.
void expectOwnerOnly(const std::string& path, BYTE expectedInheritance) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result =
      GetNamedSecurityInfoW(toUtf16(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor);
  ASSERT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  std::unique_ptr<void, decltype(&LocalFree)> descriptorGuard(descriptor, LocalFree);
  ASSERT_NE(acl, nullptr) << path;
  const bool wine = runningUnderWine();
  if (!wine) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << path;
    EXPECT_EQ(acl->AceCount, 1) << path;
  }

  std::vector<unsigned char> user = currentUser();
  PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  unsigned char systemSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSidSize = sizeof systemSid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSidSize));
  bool userAdmitted = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
    if (EqualSid(&allowed->SidStart, userSid)) {
      userAdmitted = true;
      EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << path;
      EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                expectedInheritance)
          << path;
    } else {
      EXPECT_TRUE(wine && EqualSid(&allowed->SidStart, systemSid))
          << path << ": entry " << i << " admits someone else";
    }
  }
  EXPECT_TRUE(userAdmitted) << path;
}

TEST(PrivateAccess, CreatedFoldersAndWrittenFilesAdmitOnlyTheCurrentUser) {
  test::TemporaryFolder root;
  const std::string parent = root / "home";
  const std::string folder = joinPath(parent, ".norvane-vpn");
  ASSERT_TRUE(createPrivateDirectory(folder));
  expectOwnerOnly(parent, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  expectOwnerOnly(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);

  const std::string file = joinPath(folder, "wg.key");
  ASSERT_TRUE(writePrivateFile(file, "first\n"));
  ASSERT_TRUE(writePrivateFile(file, "second\n"));
  expectOwnerOnly(file, 0);
  EXPECT_EQ(readWholeFile(file), "second\n");
}

}  // namespace
}  // namespace norvane
