// The Windows resources read back from the running executable, as Explorer,
// Task Manager and the shell read them. This test binary carries the same
// resources as the program, built from the same version.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "identity_for_test.h"
#include "platform/win_text.h"

using namespace qpb;

namespace {

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT chars = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value) return L"";
  return std::wstring(value, chars > 0 && value[chars - 1] == L'\0' ? chars - 1 : chars);
}

}  // namespace

TEST(PlatformResources, VersionInformationOfTheRunningProgram) {
  const std::wstring path = ownPath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << narrow(path);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  const std::wstring version = win::wide(kVersionForTest());
  const std::wstring display = win::wide(kDisplayName);
  struct Case {
    const wchar_t* name;
    std::wstring want;
  } cases[] = {
      {L"FileDescription", display},  {L"ProductName", display},
      {L"FileVersion", version},      {L"ProductVersion", version},
      {L"OriginalFilename", win::wide(std::string(kName) + ".exe")},
  };
  for (const auto& c : cases) EXPECT_EQ(versionString(info, c.name), c.want) << narrow(c.name);
  EXPECT_NE(versionString(info, L"CompanyName"), L"");
  EXPECT_NE(versionString(info, L"LegalCopyright"), L"");

  // The numeric version that Windows compares: "1.1.1" is 1.1.1.0.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, kVersionForTest());
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST(PlatformResources, ProgramIconIsTheGreenDisc) {
  const std::wstring path = ownPath();
  EXPECT_EQ(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u) << "one icon group";
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(ExtractIconExW(path.c_str(), 0, &large, &small, 1), 2u);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  // Drawn on white: the disc left of the receipt is the disc's green, the centre the white receipt.
  for (HICON icon : {large, small}) {
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    const int px = bm.bmWidth;
    SCOPED_TRACE(px);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP canvas = CreateCompatibleBitmap(screen, px, px);
    HGDIOBJ old = SelectObject(dc, canvas);
    RECT all{0, 0, px, px};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, px, px, 0, nullptr, DI_NORMAL));
    COLORREF disc = GetPixel(dc, px / 8 + 1, px / 2);
    EXPECT_EQ(GetRValue(disc), 31);
    EXPECT_EQ(GetGValue(disc), 138);
    EXPECT_EQ(GetBValue(disc), 76);
    EXPECT_EQ(GetPixel(dc, px / 2, px / 2) & 0xFFFFFF, RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 0, 0) & 0xFFFFFF, RGB(255, 255, 255)) << "the corner stays transparent";
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
  }
  DestroyIcon(large);
  DestroyIcon(small);
}

// The manifest as Windows' loader reads it when it starts the process: the
// activation context of the running program, not the text of the resource.
TEST(PlatformResources, ManifestAsTheLoaderReadsIt) {
  const DWORD flags = 0;
  HANDLE self = nullptr;  // the process default: the context built from the executable's manifest
  SIZE_T needed = 0;

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  ASSERT_TRUE(QueryActCtxW(flags, self, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                           &needed));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER) << "no elevation prompt and no file virtualization";
  EXPECT_EQ(level.UiAccess, 0u);

  std::vector<char> buf(4096);
  ASSERT_TRUE(QueryActCtxW(flags, self, nullptr, CompatibilityInformationInActivationContext, buf.data(), buf.size(),
                           &needed));
  // Searched by bytes: newer Windows lay the elements out larger than older headers declare.
  auto declares = [&](const GUID& os) {
    auto* at = reinterpret_cast<const char*>(&os);
    return std::search(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(needed), at, at + sizeof os) !=
           buf.begin() + static_cast<ptrdiff_t>(needed);
  };
  const GUID win7{0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};
  const GUID win10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  EXPECT_TRUE(declares(win7)) << "supportedOS Windows 7";
  EXPECT_TRUE(declares(win10)) << "supportedOS Windows 10 and 11";

  // Our own assembly and, resolved as a dependency, Common Controls 6.
  ASSERT_TRUE(QueryActCtxW(flags, self, nullptr, ActivationContextDetailedInformation, buf.data(), buf.size(),
                           &needed));
  DWORD assemblies = reinterpret_cast<ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(buf.data())->ulAssemblyCount;
  bool commonControls6 = false;
  for (DWORD i = 1; i <= assemblies; i++) {
    std::vector<char> a(8192);
    if (!QueryActCtxW(flags, self, &i, AssemblyDetailedInformationInActivationContext, a.data(), a.size(), &needed))
      continue;
    auto* info = reinterpret_cast<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(a.data());
    std::wstring id = info->lpAssemblyEncodedAssemblyIdentity ? info->lpAssemblyEncodedAssemblyIdentity : L"";
    if (id.find(L"Microsoft.Windows.Common-Controls") != std::wstring::npos && id.find(L"6.0.") != std::wstring::npos)
      commonControls6 = true;
  }
  EXPECT_GE(assemblies, 2u);
  EXPECT_TRUE(commonControls6);

  // Sharp text and tray icon on scaled screens.
  struct Setting {
    const wchar_t *ns, *name, *want;
  } settings[] = {
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, PerMonitor"},
  };
  for (const auto& st : settings) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(0, self, st.ns, st.name, value, std::size(value), &written)) << narrow(st.name);
    EXPECT_EQ(std::wstring(value), st.want) << narrow(st.name);
  }
}
