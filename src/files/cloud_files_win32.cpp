// SPDX-License-Identifier: MIT
// Windows implementation of cloud_files.hpp.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "files/cloud_files.hpp"

namespace veskador {

void expose_cloud_placeholders() {
  // PHCM_EXPOSE_PLACEHOLDERS; the function returns the former mode, or a
  // negative value on error, which changes nothing here. Wine has no such
  // function.
  constexpr char expose_placeholders = 2;
  using set_mode = char(WINAPI*)(char);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return;
  const auto set = reinterpret_cast<set_mode>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlSetProcessPlaceholderCompatibilityMode")));
  if (set != nullptr) set(expose_placeholders);
}

}  // namespace veskador
