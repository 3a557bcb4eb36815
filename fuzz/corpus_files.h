// The committed regression corpus: one input per file, fuzz/corpus/<target>/
// <name>.hex, as hex text so that a review can read it. Bytes are pairs of
// hex digits, separated by any white space; a `#` starts a comment that runs
// to the end of the line (what the input broke, how its bytes are laid out).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

// The bytes of one .hex file; false with `error` set when the file cannot be
// read or holds anything but hex pairs, white space and comments.
bool ReadHexFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The .hex files in `dir`, sorted by name (none when `dir` is missing).
std::vector<std::string> HexFilesIn(const std::string& dir);

}  // namespace fuzz
