// Plays the user at the bridge's tray under Wine: opens the icon's menu,
// presses keys in the open menu, or ends the session for the bridge's window.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The hidden window that owns the bridge's tray icon, and its messages.
constexpr const wchar_t* kTrayWindowClass = L"QuintavaPosBridgeTray";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

HWND waitWindow(const wchar_t* cls) {
  for (int i = 0; i < 100; i++) {
    if (HWND h = FindWindowW(cls, nullptr)) return h;
    Sleep(50);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: traypoke menu | key up|down|enter|escape | endsession\n");
    return 2;
  }
  HWND tray = waitWindow(kTrayWindowClass);
  if (!tray) {
    std::fprintf(stderr, "traypoke: no tray window\n");
    return 1;
  }
  if (std::strcmp(argv[1], "menu") == 0) {
    // What the shell sends when the right button is released over the icon.
    PostMessageW(tray, kIconMessage, 0, MAKELPARAM(WM_RBUTTONUP, kIconId));
    return 0;
  }
  if (std::strcmp(argv[1], "key") == 0 && argc == 3) {
    HWND menu = waitWindow(MAKEINTATOM(0x8000));  // the class of popup menus
    if (!menu) {
      std::fprintf(stderr, "traypoke: no open menu\n");
      return 1;
    }
    WPARAM vk = std::strcmp(argv[2], "up") == 0     ? VK_UP
                : std::strcmp(argv[2], "down") == 0 ? VK_DOWN
                : std::strcmp(argv[2], "enter") == 0 ? VK_RETURN
                                                     : VK_ESCAPE;
    PostMessageW(menu, WM_KEYDOWN, vk, 1);
    PostMessageW(menu, WM_KEYUP, vk, 1 | (1u << 30) | (1u << 31));
    return 0;
  }
  if (std::strcmp(argv[1], "endsession") == 0) {
    SendMessageW(tray, WM_QUERYENDSESSION, 0, 0);
    SendMessageW(tray, WM_ENDSESSION, TRUE, 0);
    return 0;
  }
  std::fprintf(stderr, "traypoke: unknown command %s\n", argv[1]);
  return 2;
}
