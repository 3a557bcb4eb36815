// The benchmark program.
//
//   yafa_bench [Google Benchmark flags] [--markdown=FILE]
//       times every workload; with --markdown, writes the tables of the
//       medians (or of the single runs without repetitions) to FILE.
//   yafa_bench --list
//       prints every workload's name.
//   yafa_bench --instr=NAME [--instr_runs=N]
//       runs one workload N times between callgrind's collection toggles
//       (run it under valgrind --tool=callgrind --collect-atstart=no) and
//       prints "bytes B items I" for those N runs.
//   yafa_bench --instr_report=TSV --markdown=FILE
//       turns lines "name<TAB>instructions<TAB>bytes<TAB>items" into the
//       same tables, in instructions per byte and per frame.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "bench/report.h"
#include "bench/workloads.h"

#if defined(YAFA_HAVE_CALLGRIND_H)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

using bench::Measure;
using bench::Result;
using bench::Workload;

// Collects the runs that go into the tables while the console shows them.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // Keyed by the full workload name, the same string main registers with Google Benchmark, so
    // that ReportRuns can find its way back from a run to its workload. The pointers are not
    // owned.
    explicit CollectingReporter(std::map<std::string, Workload*> byName) : byName_(std::move(byName)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation; the median alone goes into the tables. With five repetitions, the five
            // single runs are dropped by the next test and one median is kept; without repetitions
            // the single run is kept.
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && run.repetitions > 1) continue;
            // function_name is the bare registered name, without the suffixes the console adds for
            // repetitions or aggregates, so it matches the map's key.
            auto found = byName_.find(run.run_name.function_name);
            if (found == byName_.end()) continue;
            Workload* w = found->second;
            const bench::Prepared& p = w->Get();
            // CPU time: the machine is shared, and time spent descheduled
            // is not the decoder's.
            const double seconds = run.GetAdjustedCPUTime() * 1e-6;
            // The factor 1e-6 above holds because main registers every benchmark with
            // kMicrosecond, the unit in which the adjusted time comes back; the two must change
            // together. A time of zero would divide by zero below.
            if (seconds <= 0) continue;
            Result r;
            r.stage = w->stage;
            r.data = w->data;
            r.measure = w->measure;
            // Frames per second, or millions of bytes per second: 327,680 bytes in 100
            // microseconds are 327680 / 0.0001 / 1e6 = 3276.8.
            r.value = w->measure == Measure::FramesPerSecond ? p.items / seconds : p.bytes / seconds / 1e6;
            if (p.packed > 0 && p.bytes > 0) r.packedRatio = p.packed / p.bytes;
            results_.push_back(r);
        }
    }
    // In the order the workloads were registered, whatever order the runs
    // came in (repetitions are interleaved at random).
    std::vector<Result> results() const {
        // Every result took its stage and data from a workload in byName_, so the lookups in the
        // comparison find an existing rank and never insert one. Sorting a copy leaves the
        // collected results as they came.
        std::map<std::pair<std::string, std::string>, size_t> rank;
        for (const auto& named : byName_) rank[{named.second->stage, named.second->data}] = named.second->order;
        std::vector<Result> sorted = results_;
        std::stable_sort(sorted.begin(), sorted.end(), [&rank](const Result& a, const Result& b) {
            return rank[{a.stage, a.data}] < rank[{b.stage, b.data}];
        });
        return sorted;
    }

  private:
    std::map<std::string, Workload*> byName_;
    std::vector<Result> results_;
};

// Takes the first argument that matches key out of argv and returns the text after "=", or an
// empty string for a bare key; found tells a bare key from a missing one. The character after the
// key must be "=" or the end, so "--instr" does not match "--instr_runs=5". Removing the argument
// matters because main later rejects whatever Google Benchmark does not recognise.
std::string ArgValue(int& argc, char** argv, const char* key, bool* found = nullptr) {
    const size_t n = strlen(key);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], key, n) == 0 && (argv[i][n] == '=' || argv[i][n] == 0)) {
            std::string value = argv[i][n] == '=' ? argv[i] + n + 1 : "";
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            if (found) *found = true;
            return value;
        }
    }
    if (found) *found = false;
    return "";
}

std::string MachineLine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the blank after it. The first processor's entry stands for the
            // machine; the fallback text remains if no such line is found.
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return (bool)out;
}

// Returns the exit code of the process: 0 after a measured run, 1 if the workload could not be
// prepared, 2 if no workload has that name. Preparation and the warm-up run come before the first
// toggle and so stay out of the count.
int RunInstr(const std::string& name, long runs) {
    for (Workload& w : bench::Workloads()) {
        if (w.Name() != name) continue;
        const bench::Prepared& p = w.Get();
        if (!p.error.empty()) {
            fprintf(stderr, "%s: %s\n", name.c_str(), p.error.c_str());
            return 1;
        }
        p.run();  // warm: first-touch of buffers and tables is not the decoder's
        // Each toggle flips the collection state, so the pair works only if collection starts
        // switched off, and nothing but the loop may stand between them. Without the valgrind
        // header the macro is empty and the loop simply runs.
        CALLGRIND_TOGGLE_COLLECT;
        for (long i = 0; i < runs; ++i) p.run();
        CALLGRIND_TOGGLE_COLLECT;
        // Totals over the counted runs, without the warm-up: 20 runs of a 320x256 LoadFrame print
        // "bytes 6553600 items 20".
        printf("bytes %.0f items %.0f\n", p.bytes * runs, p.items * runs);
        return 0;
    }
    fprintf(stderr, "no workload named %s\n", name.c_str());
    return 2;
}

// Joins the counted lines with the registered workloads by name, since a line carries no stage,
// data set or measure of its own. Results keep the order of the lines.
int RunInstrReport(const std::string& tsv, const std::string& markdown) {
    std::map<std::string, Workload*> byName;
    for (Workload& w : bench::Workloads()) byName[w.Name()] = &w;
    std::ifstream in(tsv);
    std::string line;
    std::vector<Result> results;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, instr, bytes, items, misses;
        // Four fields are required; a shorter line is skipped without a message, as is one whose
        // name is not registered.
        if (!std::getline(fields, name, '\t') || !std::getline(fields, instr, '\t') ||
            !std::getline(fields, bytes, '\t') || !std::getline(fields, items, '\t'))
            continue;
        // The fifth field, mispredicted branches, is optional. If it is absent the string stays
        // empty and r.misses keeps its default.
        std::getline(fields, misses, '\t');
        auto found = byName.find(name);
        if (found == byName.end()) continue;
        Result r;
        r.stage = found->second->stage;
        r.data = found->second->data;
        r.measure = found->second->measure;
        const double ir = atof(instr.c_str());
        // The divisor follows the measure: frames for LoadFrame, bytes for the decoders. 3,276,800
        // instructions over 6,553,600 bytes give 0.5 a byte. atof returns 0 for text that is not a
        // number, and the next test drops such lines before the division.
        const double per = r.measure == Measure::FramesPerSecond ? atof(items.c_str()) : atof(bytes.c_str());
        if (per <= 0) continue;
        r.value = ir / per;
        if (!misses.empty()) r.misses = atof(misses.c_str()) / per;
        results.push_back(r);
    }
    const std::string preface =
        "Instructions counted by `valgrind --tool=callgrind` over the measured runs only "
        "(data set-up excluded), with its branch simulator for the mispredicted branches, which "
        "instruction counts do not show and which cost a modern core 15 to 20 cycles each. Lower is "
        "better; ratios are inverted so that above 1 means fewer instructions than the anchor. "
        "glibc's memcpy copies large blocks with `rep movsb`, which valgrind counts as one "
        "instruction a byte, so memcpy's own count says little.\n\n";
    if (!WriteText(markdown, bench::ReportMarkdown(results, bench::Source::Counted, preface))) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first, because every mode below walks the list of workloads this fills.
    bench::RegisterAll();
    bool list = false, instr = false, instrReport = false, markdownSet = false;
    // The program's own options are taken out here, before Google Benchmark sees argv. If several
    // modes are given, --list wins over --instr, and --instr over --instr_report.
    ArgValue(argc, argv, "--list", &list);
    const std::string instrName = ArgValue(argc, argv, "--instr", &instr);
    bool runsSet = false;
    const std::string runsText = ArgValue(argc, argv, "--instr_runs", &runsSet);
    const std::string reportTsv = ArgValue(argc, argv, "--instr_report", &instrReport);
    const std::string markdown = ArgValue(argc, argv, "--markdown", &markdownSet);

    if (list) {
        for (const Workload& w : bench::Workloads()) printf("%s\n", w.Name().c_str());
        return 0;
    }
    if (instr) return RunInstr(instrName, runsSet ? atol(runsText.c_str()) : 20);
    if (instrReport) return RunInstrReport(reportTsv, markdownSet ? markdown : "/dev/stdout");

    std::map<std::string, Workload*> byName;
    for (Workload& w : bench::Workloads()) {
        // The benchmark body captures this pointer by value; capturing w itself that way would
        // copy the workload.
        Workload* wp = &w;
        byName[w.Name()] = wp;
        benchmark::RegisterBenchmark(w.Name().c_str(), [wp](benchmark::State& state) {
            // Asked for inside the body rather than at registration, so a workload that a filter
            // leaves out is not requested. The call stands before the timed loop and is not
            // measured.
            const bench::Prepared& p = wp->Get();
            if (!p.error.empty()) {
                // Marks the run as failed, which makes ReportRuns leave it out of the tables; the
                // other benchmarks still run.
                state.SkipWithError(p.error.c_str());
                return;
            }
            for (auto _ : state) p.run();
            state.SetBytesProcessed((int64_t)(p.bytes * (double)state.iterations()));
            if (p.items > 0) state.SetItemsProcessed((int64_t)(p.items * (double)state.iterations()));
        })->Unit(benchmark::kMicrosecond);
    }
    // Gathered before Initialize, which removes the flags it understands from argv. The --markdown
    // option is already gone, so the report quotes only the remaining arguments.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += std::string(" ") + argv[i];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    CollectingReporter reporter(byName);
    // The reporter passed here replaces the default console output, which is why it derives from
    // ConsoleReporter and forwards the runs to it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (markdownSet) {
        const std::string preface = "Timed with Google Benchmark on " + MachineLine() +
                                    ", one thread, CPU time, medians (`yafa_bench" + commandLine +
                                    "`). The machine is shared with other builds, so single figures move by "
                                    "10-20%; the instruction counts below are the stable ones.\n\n";
        if (!WriteText(markdown, bench::ReportMarkdown(reporter.results(), bench::Source::Timed, preface))) {
            fprintf(stderr, "cannot write %s\n", markdown.c_str());
            return 1;
        }
    }
    return 0;
}
