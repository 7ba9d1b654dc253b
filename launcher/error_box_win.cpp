// The launcher's one kind of message box.
#include "launcher/error_box.h"

#include <windows.h>

void ShowErrorBox(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), kMessageBoxCaption, kMessageBoxStyle);
}
