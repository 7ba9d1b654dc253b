// The launcher's message box: no owner, caption "Setup Selfextract", OK and the error icon.
#pragma once
#include <string>

constexpr wchar_t kMessageBoxCaption[] = L"Setup Selfextract";
constexpr unsigned kMessageBoxStyle = 0x10;  // MB_OK | MB_ICONERROR

#ifdef _WIN32
// Shows text and waits for the user.
void ShowErrorBox(const std::wstring& text);
#endif
