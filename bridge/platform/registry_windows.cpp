#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win_text.h"

namespace qpb::reg {

namespace {

Failure failure(Failure::Step step, LONG code) {
  return Failure{step, code == ERROR_FILE_NOT_FOUND, win::errorText(static_cast<DWORD>(code))};
}

class WindowsRegistry : public Registry {
 public:
  Value read(const std::string& key, const std::string& name) override {
    Value v;
    HKEY k;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, KEY_QUERY_VALUE, &k);
    if (rc != ERROR_SUCCESS) {
      v.status = failure(Failure::Step::openKey, rc);
      return v;
    }
    std::wstring wname = win::wide(name);
    DWORD type = 0;
    DWORD size = 0;
    rc = RegQueryValueExW(k, wname.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> buf;
    // The value may grow between the calls: ask again while it does.
    while (rc == ERROR_SUCCESS) {
      buf.assign(size + sizeof(wchar_t), 0);
      DWORD got = static_cast<DWORD>(buf.size());
      rc = RegQueryValueExW(k, wname.c_str(), nullptr, &type, buf.data(), &got);
      size = got;
      if (rc != ERROR_MORE_DATA) break;
      rc = ERROR_SUCCESS;
    }
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) {
      v.status = failure(Failure::Step::value, rc);
      return v;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return v;
    v.isString = true;
    // Stored strings may lack their terminating zero or carry several: the text ends at the first.
    std::wstring_view text(reinterpret_cast<const wchar_t*>(buf.data()), size / sizeof(wchar_t));
    if (size_t z = text.find(L'\0'); z != std::wstring_view::npos) text = text.substr(0, z);
    v.data = win::utf8(text);
    return v;
  }

  Status writeString(const std::string& key, const std::string& name, const std::string& data) override {
    HKEY k;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return failure(Failure::Step::openKey, rc);
    std::wstring wdata = win::wide(data);
    rc = RegSetValueExW(k, win::wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wdata.c_str()),
                        static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return failure(Failure::Step::value, rc);
    return std::nullopt;
  }

  Status remove(const std::string& key, const std::string& name) override {
    HKEY k;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) return failure(Failure::Step::openKey, rc);
    rc = RegDeleteValueW(k, win::wide(name).c_str());
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return failure(Failure::Step::value, rc);
    return std::nullopt;
  }
};

}  // namespace

Registry& userRegistry() {
  static WindowsRegistry r;
  return r;
}

}  // namespace qpb::reg
