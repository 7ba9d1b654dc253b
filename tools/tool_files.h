// Whole-file reading and writing for sfxtool's commands, with one-line reasons.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfxtool {

// The whole file at path into data. False with error set ("cannot read PATH: reason").
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// size bytes into path, created or replaced. A failed write leaves no partial file.
// False with error set ("cannot write PATH: reason").
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// "12.3%" of part in whole, "-" for an empty whole.
std::string Percent(uint64_t part, uint64_t whole);

}  // namespace sfxtool
