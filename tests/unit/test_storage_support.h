// Helpers for the storage tests: a scratch folder per test and wide paths in it.
#pragma once
#include "test_common.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace storage_test {

using ScratchDir = testkit::ScratchFolder;
using testkit::Pattern;
using testkit::ReadAll;
using testkit::WriteAll;

}  // namespace storage_test
