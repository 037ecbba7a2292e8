// What the built program carries for Windows itself: read from the executable as data, the way
// Explorer, the loader and the file's Properties page read it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;

namespace {

const std::string launcher = TOLVAN_TEST_LAUNCHER;

template <typename T>
T read_at(const std::string& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The executable mapped for its resources only: none of its code runs.
class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryExW(platform::path_from_utf8(launcher).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << launcher << ": error " << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }

    // The bytes of one resource; empty when it is missing.
    std::string resource(LPCSTR type, WORD id) const {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(module, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (!data) return {};
        return std::string(static_cast<const char*>(data), SizeofResource(module, found));
    }

    HMODULE module = nullptr;
};

}  // namespace

TEST(ProgramFile, IsAWindowProgramForX64) {
    // The subsystem decides whether a console window opens when the program starts.
    const std::string bytes = test::read_all(platform::path_from_utf8(launcher));
    ASSERT_EQ(read_at<WORD>(bytes, 0), IMAGE_DOS_SIGNATURE);
    const auto pe = static_cast<std::size_t>(read_at<LONG>(bytes, offsetof(IMAGE_DOS_HEADER, e_lfanew)));
    ASSERT_EQ(read_at<DWORD>(bytes, pe), IMAGE_NT_SIGNATURE);
    const auto nt = read_at<IMAGE_NT_HEADERS64>(bytes, pe);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(ProgramResources, TheManifestAsksForEachMonitorsScaleAndTheUsersRights) {
    const std::string manifest = resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    const std::string_view wanted[] = {
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
        "PerMonitor</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
        "level=\"asInvoker\"",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    for (std::string_view text : wanted) EXPECT_NE(manifest.find(text), std::string::npos) << text;
    // Earlier systems lack what the program calls (GetDpiForWindow, WaitOnAddress): none is named.
    for (std::string_view text : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                  "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"})
        EXPECT_EQ(manifest.find(text), std::string::npos) << text;
    // One manifest: a second one (a default the tool chain adds) would leave which one counts open.
    EXPECT_EQ(resource(RT_MANIFEST, 2), "");
}

TEST_F(ProgramResources, TheFirstIconGroupHoldsTheWindowIconUnchanged) {
    const std::string png = test::read_all(platform::path_from_utf8(TOLVAN_SOURCE_DIR "/assets/window-icon.png"));
    ASSERT_GT(png.size(), 24u);

    // The group as the resource compiler stores it: a 6-byte header, then 14-byte entries whose
    // last field is the id of the icon resource.
    const std::string group = resource(RT_GROUP_ICON, 1);
    ASSERT_EQ(group.size(), 6u + 14u);
    EXPECT_EQ(read_at<WORD>(group, 0), 0);  // reserved
    EXPECT_EQ(read_at<WORD>(group, 2), 1);  // icons, not cursors
    EXPECT_EQ(read_at<WORD>(group, 4), 1);  // one image
    EXPECT_EQ(read_at<BYTE>(group, 6), 0);  // width 256
    EXPECT_EQ(read_at<BYTE>(group, 7), 0);  // height 256
    EXPECT_EQ(read_at<WORD>(group, 10), 1);
    EXPECT_EQ(read_at<WORD>(group, 12), 32);
    EXPECT_EQ(read_at<DWORD>(group, 14), png.size());
    const WORD id = read_at<WORD>(group, 18);

    // The system picks that image for a large icon, and it is the PNG byte for byte.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(const_cast<char*>(group.data())), TRUE, 256, 256,
                                          LR_DEFAULTCOLOR),
              id);
    EXPECT_TRUE(resource(RT_ICON, id) == png) << "the icon's image is not the window icon's PNG";
}

TEST(ProgramVersion, TheVersionRecordNamesTheReleaseAndTheProduct) {
    const std::wstring path = platform::path_from_utf8(launcher).native();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record: error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    for (auto [ms, ls] : {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
                          std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
        EXPECT_EQ(HIWORD(ms), 0);
        EXPECT_EQ(LOWORD(ms), 1);
        EXPECT_EQ(HIWORD(ls), 2);
        EXPECT_EQ(LOWORD(ls), 0);
    }
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The strings are found as the Properties page finds them: through the record's own language.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, 4u);
    const auto* language = static_cast<const WORD*>(value);
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", language[0], language[1]);
    auto text = [&](const wchar_t* name) {
        void* found = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(info.data(), (std::wstring(block) + name).c_str(), &found, &chars) || !found)
            return std::wstring(L"(none)");
        return std::wstring(static_cast<const wchar_t*>(found));
    };
    const std::pair<const wchar_t*, std::wstring_view> strings[] = {
        {L"FileVersion", L"0.1.2"},
        {L"ProductVersion", L"0.1.2"},
        {L"ProductName", L"Tolvan Launcher"},
        {L"FileDescription", L"Tolvan Launcher"},
        {L"OriginalFilename", L"tolvan-launcher.exe"},
    };
    for (auto [name, wanted] : strings) EXPECT_EQ(text(name), wanted) << platform::path_to_utf8(name);
}
