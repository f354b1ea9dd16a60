// Owner-only access lists on Windows.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/files/files.h"
#include "platform/windows_text.h"
#include "test_support.h"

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

// The access list must be protected (nothing inherited from the parent) and hold exactly one
// entry: full access for the current user.
void expectOwnerOnly(const std::string& path, BYTE expectedInheritance) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result =
      GetNamedSecurityInfoW(toUtf16(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor);
  ASSERT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << path;
  ASSERT_NE(acl, nullptr) << path;
  ASSERT_EQ(acl->AceCount, 1) << path;
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
  EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            expectedInheritance)
      << path;
  EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << path;
  std::vector<unsigned char> user = currentUser();
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
      << path;
  LocalFree(descriptor);
}

TEST(PrivateAccess, CreatedFoldersAndWrittenFilesAdmitOnlyTheCurrentUser) {
  test::TemporaryFolder root;
  const std::string parent = root / "home";
  const std::string folder = joinPath(parent, ".norvane-vpn");
  ASSERT_FALSE(createPrivateDirectory(folder));
  expectOwnerOnly(parent, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  expectOwnerOnly(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);

  const std::string file = joinPath(folder, "wg.key");
  ASSERT_FALSE(writePrivateFile(file, "first\n"));
  ASSERT_FALSE(writePrivateFile(file, "second\n"));
  expectOwnerOnly(file, 0);
  EXPECT_EQ(readWholeFile(file), "second\n");
}

}  // namespace
}  // namespace norvane
