#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>

#include "icon_image.h"
#include "platform/sys.h"
#include "platform/tray_facility.h"
#include "platform/win_text.h"

namespace qpb {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kWindowClass = L"QuintavaPosBridgeTray";

// The icon at the small-icon size of the screen (16 pixels at 100 %, 20 at 125 %,
// 24 at 150 %, 32 at 200 %): the program is DPI aware, so the size is real pixels.
HICON iconFromIco(std::string_view ico) {
  const int px = GetSystemMetrics(SM_CXSMICON);
  Result<std::string> image = icoImageForSize(ico, px);
  if (!image) return nullptr;
  auto* bits = reinterpret_cast<PBYTE>(image.value.data());
  return CreateIconFromResourceEx(bits, static_cast<DWORD>(image.value.size()), TRUE, 0x00030000, px, px,
                                  LR_DEFAULTCOLOR);
}

// Menus take "&" as the mark of an access key.
std::wstring menuText(const std::string& title) {
  std::wstring out;
  for (wchar_t c : win::wide(title)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

class WinTray : public TrayFacility {
 public:
  void run(std::function<void()> onReady, std::function<void()> onExit) override;
  void quit() override;
  void setIcon(std::string_view ico) override;
  void setTooltip(const std::string& text) override;

 private:
  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  bool notify(DWORD op);
  void showMenu(HWND h);
  void finish();

  std::mutex mu_;  // guards hwnd_, icon_ and tip_
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tip_;
  UINT taskbarCreated_ = 0;
  std::function<void()> onExit_;
  std::once_flag exitOnce_;
  std::atomic<bool> quitEarly_{false};
};

bool WinTray::notify(DWORD op) {
  std::lock_guard lock(mu_);
  if (!hwnd_) return false;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  nid.uCallbackMessage = kIconMessage;
  nid.hIcon = icon_;
  size_t n = std::min(tip_.size(), std::size(nid.szTip) - 1);
  std::wmemcpy(nid.szTip, tip_.c_str(), n);
  nid.szTip[n] = L'\0';
  if (!Shell_NotifyIconW(op, &nid)) return false;
  if (op == NIM_ADD) {
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
  }
  return true;
}

void WinTray::setIcon(std::string_view ico) {
  HICON fresh = iconFromIco(ico);
  if (!fresh) return;
  HICON old;
  {
    std::lock_guard lock(mu_);
    old = icon_;
    icon_ = fresh;
  }
  notify(NIM_MODIFY);
  if (old) DestroyIcon(old);
}

void WinTray::setTooltip(const std::string& text) {
  std::wstring tip = win::wide(fitTooltip(text));
  {
    std::lock_guard lock(mu_);
    tip_ = tip;
  }
  notify(NIM_MODIFY);
}

void WinTray::quit() {
  endClicks();
  HWND h;
  {
    std::lock_guard lock(mu_);
    h = hwnd_;
  }
  if (h) PostMessageW(h, kQuitMessage, 0, 0);
  else quitEarly_ = true;
}

// Removes the icon and runs the on-exit action, once whatever asks for it.
void WinTray::finish() {
  endClicks();
  notify(NIM_DELETE);
  std::call_once(exitOnce_, [this] {
    if (onExit_) onExit_();
  });
}

void WinTray::showMenu(HWND h) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (TrayItem* it : items()) {
    if (it->kind() == TrayItem::Kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (it->disabled() ? MF_GRAYED : 0) | (it->checked() ? MF_CHECKED : 0);
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(it->id()), menuText(it->title()).c_str());
  }
  POINT pt{};
  GetCursorPos(&pt);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(h);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  int id = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, pt.x, pt.y, 0,
                          h, nullptr);
  PostMessageW(h, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (id > 0) deliverClick(id);
}

LRESULT CALLBACK WinTray::wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return self ? self->handle(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

LRESULT WinTray::handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (taskbarCreated_ != 0 && msg == taskbarCreated_) {
    notify(NIM_ADD);  // the shell restarted: show the icon again
    return 0;
  }
  switch (msg) {
    case kIconMessage:
      // With version 4 the event is in the low word.
      if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP) showMenu(h);
      return 0;
    case kQuitMessage:
      finish();
      DestroyWindow(h);
      return 0;
    case WM_ENDSESSION:
      if (wp) finish();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

void WinTray::run(std::function<void()> onReady, std::function<void()> onExit) {
  onExit_ = std::move(onExit);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = inst;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window: only those hear "TaskbarCreated" and the end of the session.
  HWND h = CreateWindowExW(0, kWindowClass, L"Quintava POS bridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst,
                           this);
  if (!h) return;
  {
    std::lock_guard lock(mu_);
    hwnd_ = h;
  }
  // When the taskbar is not there yet (early in a logon) "TaskbarCreated" adds the icon later.
  notify(NIM_ADD);
  sys::startThread(std::move(onReady), 1 << 20);
  if (quitEarly_) PostMessageW(h, kQuitMessage, 0, 0);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

std::unique_ptr<TrayFacility> newTrayFacility() { return std::make_unique<WinTray>(); }

}  // namespace qpb
