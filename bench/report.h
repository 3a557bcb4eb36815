// The tables of BENCHMARKS.md: every workload with its ratios to the anchors
// of the same data, and the goals with what was reached. The same tables
// come from timed runs (medians) and from instruction counts (callgrind).
#pragma once

#include <string>
#include <vector>

#include "bench/workloads.h"

namespace bench {

struct Result {
    std::string stage;
    std::string data;
    Measure measure = Measure::Throughput;
    // Timed: MB/s (10^6 bytes) or frames per second. Counted: instructions
    // per output byte or per frame.
    double value = 0;
    // Counted only: mispredicted branches per output byte or per frame
    // (negative: not counted).
    double misses = -1;
    // Packed input per output byte for decoders and LZ4 (0: not known).
    double packedRatio = 0;
};

enum class Source { Timed, Counted };

// Markdown for one source: the decoder, pixel and frame tables and the goals.
std::string ReportMarkdown(const std::vector<Result>& results, Source source, const std::string& preface);

}  // namespace bench
