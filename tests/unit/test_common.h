// Helpers every unit test shares: byte buffers, deterministic content, whole-file reads
// and writes, and a scratch folder per test that is removed with its contents.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/result.h"

// A Status in a failed expectation: its code in hexadecimal, and its detail when it has one.
inline std::ostream& operator<<(std::ostream& os, const Status& status) {
    os << "0x" << std::hex << status.code() << std::dec;
    if (*status.detail() != '\0') os << " (" << status.detail() << ")";
    return os;
}

namespace testkit {
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Deterministic, barely compressible bytes of every value: an xorshift stream.
inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

inline Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(out.good()) << p.string();
}

// A fresh folder under the temporary directory, named after the running test.
class ScratchFolder {
public:
    ScratchFolder() {
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("sfx_") + (info ? std::string(info->test_suite_name()) + "_" + info->name() : "t") +
                           "_" + std::to_string(++counter);
        for (char& c : leaf)
            if (c == '/') c = '_';
        path_ = fs::temp_directory_path() / leaf;
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path Fs(const std::string& leaf) const { return path_ / leaf; }
    std::wstring Path(const std::string& leaf) const { return Fs(leaf).wstring(); }
    std::wstring Wide() const { return path_.wstring(); }
    std::wstring Wide(const std::string& leaf) const { return Fs(leaf).wstring(); }
    // Writes bytes to a file in the folder and returns its wide path.
    std::wstring Write(const std::string& leaf, const Bytes& b) const {
        WriteAll(Fs(leaf), b);
        return Wide(leaf);
    }
    Bytes Read(const std::string& leaf) const { return ReadAll(Fs(leaf)); }
    // Names of the files and folders directly inside, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};
}  // namespace testkit
