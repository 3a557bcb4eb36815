// The table of delay lists and their start times (testkit/start_times.json)
// that the command's convert and play and the browser viewer are all held
// to: one timing rule, one table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "testkit/yafa_writer.h"

namespace clitest {

struct StartTimesCase {
    std::string name;
    std::vector<uint16_t> ticks;
    std::vector<int32_t> delaysMs;
    std::vector<int64_t> startsMs;
    int64_t endMs = 0;
};

inline std::vector<StartTimesCase> LoadStartTimes() {
    testkit::Bytes bytes;
    if (!testkit::ReadFile(std::string(YAFA_SOURCE_DIR) + "/testkit/start_times.json", &bytes)) return {};
    JsonValue table;
    if (!ParseJson(std::string(bytes.begin(), bytes.end()), &table) || table.Member("cases") == nullptr) return {};
    std::vector<StartTimesCase> cases;
    for (const JsonValue& c : table.Member("cases")->items) {
        StartTimesCase t;
        t.name = c.Member("name")->text;
        for (const JsonValue& v : c.Member("ticks")->items) t.ticks.push_back((uint16_t)v.number);
        for (const JsonValue& v : c.Member("delays_ms")->items) t.delaysMs.push_back((int32_t)v.number);
        for (const JsonValue& v : c.Member("starts_ms")->items) t.startsMs.push_back((int64_t)v.number);
        t.endMs = (int64_t)c.Member("end_ms")->number;
        cases.push_back(t);
    }
    return cases;
}

}  // namespace clitest
