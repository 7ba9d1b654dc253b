// Builds an installer whose entries have the names given, whatever they are: the
// layout, packing, signing and binding of `sfxtool build`, without its check of the
// names, so that the tests can show what the program does with names the tool refuses.
//
//   craft_installer STUB KEYDIR MAIN OUT NAME...
// MAIN is the main program (listed as "setup.exe"); each NAME gets a small package.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/sfx_builder.h"
#include "signature/keys.h"

namespace {
bool Read(const char* path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: craft_installer STUB KEYDIR MAIN OUT NAME...\n");
        return 2;
    }
    InstallerPlan plan;
    BuildEntry main;
    main.name = "setup.exe";
    if (!Read(argv[1], plan.stub) || !Read(argv[3], main.data)) {
        std::fprintf(stderr, "craft_installer: cannot read the stub or the main program\n");
        return 1;
    }
    plan.entries.push_back(main);
    for (int i = 5; i < argc; ++i) {
        BuildEntry e;
        e.name = argv[i];
        e.data.assign(64, static_cast<uint8_t>('a' + i));
        plan.entries.push_back(e);
    }
    plan.method = PackerKind::kZlib;
    StatusText room;
    DsaPrivateKey package_key, installer_key;
    Status loaded = LoadPrivateKeySet(argv[2], 0, package_key, room);
    if (loaded.ok()) loaded = LoadPrivateKeySet(argv[2], 1, installer_key, room);
    if (!loaded.ok()) {
        std::fprintf(stderr, "craft_installer: %s\n", loaded.detail());
        return 1;
    }
    std::vector<uint8_t> out;
    const Status r = BuildInstaller(plan, BuildKeys{&package_key, &installer_key}, out);
    if (r != kOk) {
        std::fprintf(stderr, "craft_installer: build failed (%u)\n", r);
        return 1;
    }
    std::ofstream f(argv[4], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return f ? 0 : 1;
}
