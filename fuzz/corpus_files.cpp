/*
 * Turns hex text into bytes and lists the .hex files of a directory. ReadHexFile cuts the comment
 * off a line, splits the rest into words and converts each word by itself, so a pair cannot
 * straddle a space or a line end. The two functions share no state; a path from HexFilesIn can go
 * straight to ReadHexFile.
 */
#include "fuzz/corpus_files.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fuzz {

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool ReadHexFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = path + ": cannot open";
        return false;
    }
    // Cleared only after the open succeeds: a failed open leaves the caller's bytes alone, a later
    // bad word leaves those already converted.
    bytes->clear();
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.resize(comment);
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.size() % 2 != 0) {
                *error = path + ":" + std::to_string(lineNumber) + ": odd number of hex digits";
                return false;
            }
            for (size_t i = 0; i < word.size(); i += 2) {
                const int high = HexDigit(word[i]), low = HexDigit(word[i + 1]);
                if (high < 0 || low < 0) {
                    *error = path + ":" + std::to_string(lineNumber) + ": not a hex digit";
                    return false;
                }
                bytes->push_back((uint8_t)(high << 4 | low));
            }
        }
    }
    return true;
}

std::vector<std::string> HexFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length test also keeps size() - 4 from wrapping on short names.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hex") == 0)
            files.push_back(dir + "/" + name);
    }
    closedir(d);
    // readdir promises no order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace fuzz
