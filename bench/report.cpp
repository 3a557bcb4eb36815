/*
 * Turns a flat list of benchmark results into one Markdown string with a section for each kind of
 * measurement. A lookup keyed by stage and data name is filled first; the sections then walk the
 * result list for their row order and ask the lookup for values and speed ratios. Names steer the
 * logic: prefixes and suffixes decide which table a result lands in and which anchor it is divided
 * by, so renaming a workload changes the report. The decoder data sets are collected before
 * anything else, because the pixel table takes what they leave over and the goals loop over them.
 */
#include "bench/report.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>

namespace bench {
namespace {

bool IsAnchorStage(const std::string& stage) { return stage == "memcpy" || stage == "LZ4" || stage == "LZ4 HC"; }

// The length test comes first because size() is unsigned: for a name shorter than four characters
// size() - 4 would wrap and compare would throw. A stage named just " ref" does not count.
bool IsReferenceStage(const std::string& stage) {
    return stage.size() > 4 && stage.compare(stage.size() - 4, 4, " ref") == 0;
}

// The test kit's reference decoder that a stage is compared with: "XPK
// NUKE" and "NUKE" both with "NUKE ref".
std::string ReferenceOf(const std::string& stage) {
    // Only a leading "XPK " is dropped. The suffix is added without a check, so "NUKE ref" would
    // give "NUKE ref ref"; the decoder table rules out reference stages before it uses the name.
    std::string base = stage;
    if (base.rfind("XPK ", 0) == 0) base = base.substr(4);
    return base + " ref";
}

std::string Fixed(double v, int digits) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// Zero is the sign for "no ratio" that Versus returns, and it prints as a dash. Precision drops
// from two decimals to one at 10, so 2.5 prints as "2.50x" and 12.34 as "12.3x".
std::string Ratio(double r) { return r > 0 ? Fixed(r, r >= 10 ? 1 : 2) + "x" : "–"; }

// Lookup over the results by the pair of stage and data name. When two results share a pair, the
// later one replaces the earlier. Absent values read as 0, which Speed and Versus pass on as 0 and
// Ratio shows as a dash.
class Table {
  public:
    Table(const std::vector<Result>& results, Source source) : source_(source) {
        for (const Result& r : results) {
            values_[{r.stage, r.data}] = r.value;
            // Zero misses is a real count and is kept; only negative values stay out of the map,
            // so that Misses prints a dash for them.
            if (r.misses >= 0) misses_[{r.stage, r.data}] = r.misses;
            if (r.packedRatio > 0) packed_[{r.stage, r.data}] = r.packedRatio;
        }
    }
    bool Has(const std::string& stage, const std::string& data) const { return values_.count({stage, data}) != 0; }
    double Value(const std::string& stage, const std::string& data) const {
        auto it = values_.find({stage, data});
        return it == values_.end() ? 0 : it->second;
    }
    // Higher is faster, in either source.
    double Speed(const std::string& stage, const std::string& data) const {
        const double v = Value(stage, data);
        if (v <= 0) return 0;
        // Counted values are costs, so the reciprocal makes them speeds: 2 instructions per byte
        // against an anchor's 0.5 gives 0.5 / 2 = 0.25, a quarter of its speed.
        return source_ == Source::Timed ? v : 1.0 / v;
    }
    double Versus(const std::string& stage, const std::string& data, const std::string& anchorStage,
                  const std::string& anchorData) const {
        // Both speeds must be positive, which covers a missing stage and a missing anchor alike
        // and keeps the division away from zero.
        const double a = Speed(stage, data), b = Speed(anchorStage, anchorData);
        return a > 0 && b > 0 ? a / b : 0;
    }
    std::string Shown(const std::string& stage, const std::string& data) const {
        const double v = Value(stage, data);
        if (source_ == Source::Timed) return Fixed(v, v >= 100 ? 0 : 1);
        return Fixed(v, v >= 100 ? 0 : 2);
    }

    // Mispredicted branches per 1000 output bytes (or per frame), or "–".
    std::string Misses(const std::string& stage, const std::string& data, double scale) const {
        auto it = misses_.find({stage, data});
        if (it == misses_.end()) return "–";
        return Fixed(it->second * scale, 1);
    }

  private:
    Source source_;
    std::map<std::pair<std::string, std::string>, double> values_;
    std::map<std::pair<std::string, std::string>, double> misses_;
    std::map<std::pair<std::string, std::string>, double> packed_;

  public:
    // Packed size as a percentage of the output, or "–".
    std::string Packed(const std::string& stage, const std::string& data) const {
        auto it = packed_.find({stage, data});
        if (it == packed_.end()) return "–";
        return Fixed(it->second * 100, 1) + "%";
    }
};

// The part of the data name before the first space, "320x256" for "320x256 planar8". A name
// without a space is returned whole, since find then gives npos.
std::string GeometryOf(const std::string& data) { return data.substr(0, data.find(' ')); }

}  // namespace

std::string ReportMarkdown(const std::vector<Result>& results, Source source, const std::string& preface) {
    const Table table(results, source);
    const bool timed = source == Source::Timed;
    const std::string rateUnit = timed ? "MB/s" : "instructions/byte";
    std::string md = preface;

    // Decoders, data set by data set.
    std::vector<std::string> dataSets;
    // A data set belongs to the decoder table if LZ4 or memcpy ran on it and its name does not
    // start with "pixels". Both anchors may name the same set, hence the search before adding. The
    // order of first appearance becomes the order of the table.
    for (const Result& r : results)
        if (r.measure == Measure::Throughput && r.data.rfind("pixels", 0) != 0 &&
            (r.stage == "LZ4" || r.stage == "memcpy") &&
            std::find(dataSets.begin(), dataSets.end(), r.data) == dataSets.end())
            dataSets.push_back(r.data);
    std::set<std::string> pixelStages;
    md += "### Decoders (" + rateUnit + " of output)\n\n";
    md += "Ratios are speed ratios (above 1: faster than the anchor). *ref* is the test kit's plain "
          "byte-at-a-time decoder of the same format.";
    if (timed) md += " *packed size* is the input the decoder reads, as a share of its output.";
    md += "\n\n";
    const std::string missHead = timed ? " packed size |" : " mispredicted branches/KB |";
    const std::string missRule = "---:|";
    md += "| data | stage | " + rateUnit + " |" + missHead + " vs LZ4 | vs LZ4 HC | vs memcpy | vs ref |\n";
    md += "|---|---|---:|" + missRule + "---:|---:|---:|---:|\n";
    for (const std::string& data : dataSets) {
        std::vector<std::string> stages;
        for (const Result& r : results)
            if (r.data == data && r.measure == Measure::Throughput) stages.push_back(r.stage);
        // Anchors first, then the module's decoders, then the references.
        std::stable_sort(stages.begin(), stages.end(), [](const std::string& a, const std::string& b) {
            auto rank = [](const std::string& s) { return IsAnchorStage(s) ? 0 : IsReferenceStage(s) ? 2 : 1; };
            return rank(a) < rank(b);
        });
        for (const std::string& stage : stages) {
            md += "| " + data + " | " + stage + " | " + table.Shown(stage, data) + " | ";
            // This column changes with the source, and missHead above has to change with it.
            // Misses are stored per byte, so the factor 1000 turns 0.0123 into 12.3.
            md += (timed ? table.Packed(stage, data) : table.Misses(stage, data, 1000)) + " | ";
            md += (stage == "LZ4" ? "1x" : Ratio(table.Versus(stage, data, "LZ4", data))) + " | ";
            md += (stage == "LZ4 HC" ? "1x" : Ratio(table.Versus(stage, data, "LZ4 HC", data))) + " | ";
            md += (stage == "memcpy" ? "1x" : Ratio(table.Versus(stage, data, "memcpy", data))) + " | ";
            const std::string ref = ReferenceOf(stage);
            // The last column is filled only for a decoder whose reference ran on the same data;
            // anchors and the references themselves get a dash.
            md += (!IsAnchorStage(stage) && !IsReferenceStage(stage) && table.Has(ref, data)
                       ? Ratio(table.Versus(stage, data, ref, data))
                       : std::string("–")) +
                  " |\n";
        }
    }

    // Pixel stages against a memcpy of the pixel buffer.
    md += "\n### Delta and pixel stages (" + rateUnit + " of 32-bit pixels written)\n\n";
    const std::string pixelMissHead = timed ? "" : " mispredicted branches/KB |";
    const std::string pixelMissRule = timed ? "" : "---:|";
    md += "| data | stage | " + rateUnit + " |" + pixelMissHead + " vs memcpy of the pixel buffer |\n|---|---|---:|" +
          pixelMissRule + "---:|\n";
    for (const Result& r : results) {
        if (r.measure != Measure::Throughput || IsAnchorStage(r.stage)) continue;
        // Whatever did not qualify as a decoder data set is a pixel workload, so a result lands in
        // one of the two tables and not in both.
        if (std::find(dataSets.begin(), dataSets.end(), r.data) != dataSets.end()) continue;
        // The anchor is the memcpy result whose data name is "pixels " plus the same geometry,
        // such as "pixels 320x256". If no result has exactly that name, the ratio prints as a
        // dash.
        const std::string anchor = "pixels " + GeometryOf(r.data);
        md += "| " + r.data + " | " + r.stage + " | " + table.Shown(r.stage, r.data) + " | " +
              (timed ? "" : table.Misses(r.stage, r.data, 1000) + " | ") +
              Ratio(table.Versus(r.stage, r.data, "memcpy", anchor)) + " |\n";
    }
    // The memcpy rows were passed over above as anchors and are added here at the end, with a
    // fixed ratio of 1x.
    for (const Result& r : results)
        if (r.stage == "memcpy" && r.data.rfind("pixels", 0) == 0)
            md += "| " + r.data + " | memcpy | " + table.Shown(r.stage, r.data) + " | " +
                  (timed ? "" : table.Misses(r.stage, r.data, 1000) + " | ") + "1x |\n";

    // Whole frames.
    md += "\n### Whole frames (LoadFrame and FreeFrame in playing order, through the reference host)\n\n";
    md += std::string("| animation | ") +
          (timed ? "frames/s | µs/frame" : "instructions/frame | mispredicted branches/frame") + " |\n";
    md += "|---|---:|---:|\n";
    for (const Result& r : results) {
        if (r.measure != Measure::FramesPerSecond) continue;
        // The value is frames per second when timed and instructions per frame when counted. 5000
        // frames/s gives 1e6 / 5000 = 200.0 µs; a zero rate prints a dash instead of being divided
        // by.
        md += "| " + r.data + " | " + Fixed(r.value, 0) + " | " +
              (timed ? (r.value > 0 ? Fixed(1e6 / r.value, 1) : "–") : table.Misses(r.stage, r.data, 1)) + " |\n";
    }

    // Goals.
    md += "\n### Goals (" + std::string(timed ? "timed medians" : "instruction counts") + ")\n\n";
    md += "| goal | data | reached | met |\n|---|---|---:|---|\n";
    // Adds one row to the goals table. A ratio of 0 means that a measurement is absent, so it is
    // reported as not measured and not as a missed goal. The comparison uses the unrounded ratio:
    // 0.2496 against 0.25 prints "0.25x" and "no".
    auto goal = [&](const std::string& text, const std::string& data, double reached, double need) {
        if (reached <= 0) {
            md += "| " + text + " | " + data + " | not measured | – |\n";
            return;
        }
        md += "| " + text + " | " + data + " | " + Ratio(reached) + " | " + (reached >= need ? "yes" : "**no**") + " |\n";
    };
    const char* decoders[] = {"FAST", "NUKE", "RAKE", "S404"};
    for (const char* d : decoders) {
        const double need = std::string(d) == "FAST" ? 0.5 : 0.25;
        // A decoder without a result on this data gets no row. One with a result but no LZ4 anchor
        // does get a row, marked as not measured.
        for (const std::string& data : dataSets)
            if (table.Has(d, data)) goal(std::string(d) + " at least " + Fixed(need, 2) + " of LZ4", data,
                                         table.Versus(d, data, "LZ4", data), need);
    }
    for (const char* d : decoders)
        for (const std::string& data : dataSets)
            if (table.Has(d, data) && table.Has(ReferenceOf(d), data))
                goal(std::string(d) + " at least 3x its reference decoder", data,
                     table.Versus(d, data, ReferenceOf(d), data), 3.0);
    for (const Result& r : results)
        if (r.stage == "planar to pixels" && r.data.find("planar8") != std::string::npos)
            goal("planar 8-bit to pixels at least 0.25 of memcpy of the pixel buffer", r.data + ", " + r.stage,
                 table.Versus(r.stage, r.data, "memcpy", "pixels " + GeometryOf(r.data)), 0.25);
    // Only for timed runs: the counted value is instructions per frame, and a limit in frames per
    // second would mean nothing for it.
    if (timed)
        for (const Result& r : results)
            if (r.measure == Measure::FramesPerSecond && r.data == "320x256 planar8 NUKE deltas") {
                md += "| LoadFrame at least 5000 frames/s | " + r.data + " | " + Fixed(r.value, 0) +
                      " frames/s | " + (r.value >= 5000 ? "yes" : "**no**") + " |\n";
            }
    // Tiny files that declare huge sizes play at the cost of what they hold.
    if (timed)
        for (const Result& r : results)
            if (r.measure == Measure::FramesPerSecond && r.data.find("15620 XPK frames") != std::string::npos &&
                r.value > 0) {
                // The time for 15620 frames at the measured rate: 1562 frames/s gives 10.00 s. The
                // limit is strict, so exactly 781 frames/s, which gives 20 s, does not meet it.
                // The test for a positive rate above guards the division.
                const double seconds = 15620 / r.value;
                md += "| the whole file played in under 20 s | " + r.data + " | " + Fixed(seconds, 2) + " s | " +
                      (seconds < 20 ? "yes" : "**no**") + " |\n";
            }
    md += "\n";
    return md;
}

}  // namespace bench
