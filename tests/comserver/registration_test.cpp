// The registry readers of the servers' registration, on a class of the
// test's own: a setting read whole with a zero inside it kept for the
// parser to refuse, its refusals by type and absence, and a server path
// stored as REG_EXPAND_SZ recognised once expanded.
#include "common/system_text.h"
#include "common/unique_handle.h"
#include "comserver/registration.h"

#include <gtest/gtest.h>

namespace {

// {5E0C4A52-7A3B-4C1E-9D2F-0A6B8C3E1F47}: no other class of the suite.
const CLSID kTestClass = {0x5e0c4a52, 0x7a3b, 0x4c1e,
                          {0x9d, 0x2f, 0x0a, 0x6b, 0x8c, 0x3e, 0x1f, 0x47}};
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{5E0C4A52-7A3B-4C1E-9D2F-0A6B8C3E1F47}";

class RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey); }

    // Stores data as the value name of the key below the class (or the
    // class's own key when sub is empty).
    void Store(const std::wstring &sub, const wchar_t *name, DWORD type, const void *data,
               DWORD bytes)
    {
        UniqueRegKey key;
        const std::wstring path = sub.empty() ? kClassKey : std::wstring(kClassKey) + L"\\" + sub;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE *>(data), bytes),
                  ERROR_SUCCESS);
    }
};

TEST_F(RegistrationTest, SettingIsReadWholeAndRefusedByTypeOrAbsence)
{
    std::wstring value;
    EXPECT_EQ(ReadServerSetting(kTestClass, "Setting", value), ERROR_FILE_NOT_FOUND);

    // Longer than any first room, with a zero inside and two closing ones.
    std::wstring stored(3000, L's');
    stored[10] = L'\0';
    stored += std::wstring(2, L'\0');
    Store(L"", L"Setting", REG_SZ, stored.data(), static_cast<DWORD>(stored.size() * 2));
    ASSERT_EQ(ReadServerSetting(kTestClass, "Setting", value), ERROR_SUCCESS);
    EXPECT_EQ(value, stored.substr(0, 3000));
    EXPECT_EQ(ReadServerSetting(kTestClass, "Other", value), ERROR_FILE_NOT_FOUND);

    const wchar_t expandable[] = L"%TEMP%";
    Store(L"", L"Setting", REG_EXPAND_SZ, expandable, sizeof expandable);
    EXPECT_EQ(ReadServerSetting(kTestClass, "Setting", value), ERROR_INVALID_DATA);
    const DWORD number = 7;
    Store(L"", L"Setting", REG_DWORD, &number, sizeof number);
    EXPECT_EQ(ReadServerSetting(kTestClass, "Setting", value), ERROR_INVALID_DATA);
}

TEST_F(RegistrationTest, ServerPathStoredExpandableIsKnownOnceExpanded)
{
    const std::wstring program = ModulePath(nullptr);
    const size_t slash = program.find_last_of(L'\\');
    ASSERT_NE(slash, std::wstring::npos);
    ASSERT_TRUE(SetEnvironmentVariableW(L"MORL_REGISTRATION_TEST", program.substr(0, slash).c_str()));
    const std::wstring stored = L"%MORL_REGISTRATION_TEST%" + program.substr(slash);
    Store(L"InprocServer32", nullptr, REG_EXPAND_SZ, stored.c_str(),
          static_cast<DWORD>((stored.size() + 1) * 2));
    EXPECT_EQ(IsRegisteredServer(nullptr, kTestClass), S_OK);

    ASSERT_TRUE(SetEnvironmentVariableW(L"MORL_REGISTRATION_TEST", L"C:\\elsewhere"));
    EXPECT_EQ(IsRegisteredServer(nullptr, kTestClass), S_FALSE);
    SetEnvironmentVariableW(L"MORL_REGISTRATION_TEST", nullptr);
}

} // namespace
