// A folder's access list as the platform reports it, as SDDL text: for the tests that
// look at what access list a run's working folder got.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace e2e {

// The DACL of path in SDDL form; "?" when it cannot be read or converted.
inline std::wstring AccessListOf(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"?";
  }
  wchar_t* text = nullptr;
  std::wstring sddl = L"?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

}  // namespace e2e
