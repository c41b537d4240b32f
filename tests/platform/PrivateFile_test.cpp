// A file of secrets: readable by the service only (mode 0600 on Linux; a protected DACL of the
// system and the administrators on Windows), made once, and read back as written.
#include "platform/PrivateFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

TEST(PrivateFile, IsMadeOnceAndReadBackAsWritten)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("trail-key");
    EXPECT_FALSE(platform::readPrivateFile(path));
    ASSERT_TRUE(platform::createPrivateFile(path, "first\n"));
    EXPECT_FALSE(platform::createPrivateFile(path, "second\n")); // there already: left as it is
    EXPECT_EQ(platform::readPrivateFile(path), std::optional<std::string>("first\n"));
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
#endif
}

#ifdef _WIN32
TEST(PrivateFile, OnWindowsOnlyTheSystemAndTheAdministratorsHaveIt)
{
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine keeps no DACL of a file: it shows one made from the Unix mode bits";
    testsupport::TempDir dir;
    const std::string path = dir.file("trail-key");
    ASSERT_TRUE(platform::createPrivateFile(path, "secret\n"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wide(path.begin(), path.end());
    ASSERT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                  nullptr, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring dacl = text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    EXPECT_EQ(dacl, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}
#endif
