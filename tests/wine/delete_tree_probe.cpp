// Runs the launcher's folder removal on a folder and prints "result <code>".
//
//   delete_tree_probe FOLDER recurse|flat
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "launcher/work_folder.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        std::fprintf(stderr, "usage: delete_tree_probe FOLDER recurse|flat\n");
        return 2;
    }
    const Status result = DeleteTree(argv[1], L"*.*", std::wstring(argv[2]) == L"recurse");
    std::printf("result %u\n", static_cast<unsigned>(result.code()));
    std::fflush(stdout);
    return 0;
}
