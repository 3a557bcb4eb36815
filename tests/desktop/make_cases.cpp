// make_cases DIR: writes the damaged files and timing animations of
// desktop_cases.cpp into DIR, for the shell tests.
#include <stdio.h>
#include <sys/stat.h>

#include "tests/desktop/desktop_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_cases DIR\n");
        return 2;
    }
    mkdir(argv[1], 0755);
    for (const desktoptest::Case& c : desktoptest::AllCases(argv[1])) printf("%s\n", c.path.c_str());
    return 0;
}
