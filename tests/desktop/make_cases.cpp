// make_cases DIR: writes the damaged files and timing animations of
// desktop_cases.cpp into DIR, for the shell tests.
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "tests/desktop/desktop_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_cases DIR\n");
        return 2;
    }
    // The folder and its parents: on a fresh build no other test has made
    // the work folder yet.
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error) {
        fprintf(stderr, "cannot make %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    for (const desktoptest::Case& c : desktoptest::AllCases(argv[1])) printf("%s\n", c.path.c_str());
    return 0;
}
