// PEM armour: base64 between "-----BEGIN <label>-----" and "-----END <label>-----".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Finds the first armoured block of the given label and decodes it. False when there is
// none, when its end line is missing or when its body is not base64.
bool PemDecode(const std::string& text, const std::string& label, std::vector<uint8_t>& der);
// True when the text holds a "-----BEGIN <label>-----" line.
bool PemHasLabel(const std::string& text, const std::string& label);
// Armours der with 64-character lines, as the usual tools write it.
std::string PemEncode(const std::vector<uint8_t>& der, const std::string& label);
