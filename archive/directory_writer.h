// Writing directory records: the byte form that ParseDirectory reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One tag-length-value record appended to out.
void AppendRecord(std::vector<uint8_t>& out, uint32_t tag, const void* value, uint32_t length);
void AppendRecord(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& value);
void AppendTextRecord(std::vector<uint8_t>& out, uint32_t tag, const std::string& text);
void AppendDword(std::vector<uint8_t>& out, uint32_t value);

struct DirectoryFile {
    std::string name;  // 8-bit text, as stored
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t time = 0;
};

struct DirectoryContent {
    std::string sfx_name;
    std::string cmd_template;
    uint32_t main_offset = 0;
    uint32_t main_size = 0;
    std::vector<DirectoryFile> files;
};

// MODE "extract", SFXN, CMDL, CMDP, then one LIST of FILE records (NAME, PTRL).
std::vector<uint8_t> WriteDirectory(const DirectoryContent& content);
