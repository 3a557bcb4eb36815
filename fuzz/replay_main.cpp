// The replay driver: an ordinary program, without libFuzzer, that runs one
// fuzz target's checks over the regression corpus, so that the native, the
// PowerPC and the sanitizer builds replay every input a fuzzer once found.
//   replay_<target> DIR...   every .hex file in each DIR (fuzz/corpus_files.h)
// A failed check aborts, as it does under libFuzzer; an empty or unreadable
// corpus is a failure too, so that a moved folder cannot pass unnoticed.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "fuzz/corpus_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& path : fuzz::HexFilesIn(argv[i])) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!fuzz::ReadHexFile(path, &bytes, &error)) {
                fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            printf("replay %s (%zu bytes)\n", path.c_str(), bytes.size());
            fflush(stdout);
            // A copy of exactly the input's size on the heap, as libFuzzer
            // hands it over: a read past its end is caught by the sanitizers.
            std::vector<uint8_t> input(bytes);
            LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        fprintf(stderr, "no .hex inputs found\n");
        return 1;
    }
    printf("%d inputs replayed\n", replayed);
    return 0;
}
