// The module's refusal texts say nothing that contradicts itself: where a
// text compares two numbers ("offset 55 is above 54", "payload of 10 bytes
// is shorter than its picture of 192 bytes"), the numbers it prints agree
// with the words. Every failure hook's text in the module's sources that
// compares printed numbers has a rule here, and the rules hold on real
// refusals of damaged files.
#include <gtest/gtest.h>

#include <regex>

#include "cli_fixture.h"
#include "testkit/pack/s404_pack.h"
#include "yafa/anim.h"

namespace clitest {
namespace {

using testkit::AnimFile;
using testkit::BuildYafa;

// A comparison a text makes, as a pattern over the printed numbers, and
// whether those numbers agree with it.
struct Rule {
    const char* pattern;
    bool (*holds)(const std::vector<long long>& n);
};
const Rule kRules[] = {
    {R"((-?\d+) is above (-?\d+))", [](const std::vector<long long>& n) { return n[0] > n[1]; }},
    {R"((-?\d+) is below (-?\d+))", [](const std::vector<long long>& n) { return n[0] < n[1]; }},
    {R"(of (\d+) bytes is shorter than its (?:[a-z ]+ of )?(\d+)[- ]byte)",
     [](const std::vector<long long>& n) { return n[0] < n[1]; }},
    // DRGB: a count word, 2 unused bytes and 12 bytes a colour.
    {R"(of (\d+) bytes is shorter than its (\d+) colours)",
     [](const std::vector<long long>& n) { return n[0] < 4 + 12 * n[1]; }},
    {R"((\d+) bit-planes cannot be shown \(at most (\d+)\))",
     [](const std::vector<long long>& n) { return n[0] > n[1]; }},
    {R"(stored in (-?\d+) bytes, too few for its (\d+)-byte)",
     [](const std::vector<long long>& n) { return n[0] < n[1]; }},
    {R"(mode (-?\d+) is not a YAFA mode \((\d+) to (\d+)\))",
     [](const std::vector<long long>& n) { return n[0] < n[1] || n[0] > n[2]; }},
    {R"(chunk of (\d+) bytes does not fit its (\d+) unpacked bytes)",
     [](const std::vector<long long>& n) { return n[0] > n[1]; }},
};

// Comparisons with one side printed only: nothing to contradict.
const char* const kOneSided[] = {
    R"(start beyond its \d+ bytes)",  // a delta's lists: where they start is not printed
};

// Words that compare; a text with one of them and two numbers needs a rule.
const char* const kComparing[] = {"above", "below", "shorter", "longer", "outside", "inside", "beyond",
                                  "too few", "too many", "at most", "at least", "does not fit"};

// The rule that `text` matches, with the numbers it prints; null for none.
const Rule* RuleOf(const std::string& text, std::vector<long long>* numbers) {
    for (const Rule& rule : kRules) {
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(rule.pattern))) continue;
        numbers->clear();
        for (size_t i = 1; i < m.size(); ++i) numbers->push_back(std::stoll(m[i].str()));
        return &rule;
    }
    return nullptr;
}

// The texts of the failure hooks in one source file: the string literals
// (joined when adjacent) after each hook's condition.
std::vector<std::string> HookTexts(const std::string& source) {
    std::vector<std::string> texts;
    static const std::regex hook(R"(YAFA_(FAILS|TRUNCATED|FAILURE_IF|TRUNCATED_IF)\()");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), hook); it != std::sregex_iterator(); ++it) {
        size_t at = (size_t)(it->position() + it->length());
        // The condition ends at the first comma outside parentheses and
        // string literals.
        int depth = 0;
        bool quoted = false;
        for (; at < source.size(); ++at) {
            const char c = source[at];
            if (quoted) {
                if (c == '\\') ++at;
                else if (c == '"') quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth-- == 0) break;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (at >= source.size() || source[at] != ',') continue;  // a hook without a text
        std::string text;
        for (++at; at < source.size();) {
            while (at < source.size() && isspace((unsigned char)source[at])) ++at;
            if (at >= source.size() || source[at] != '"') break;
            for (++at; at < source.size() && source[at] != '"'; ++at) {
                if (source[at] == '\\') ++at;
                text += source[at];
            }
            ++at;
        }
        if (!text.empty()) texts.push_back(text);
    }
    return texts;
}

// A text with each printf conversion replaced by a number.
std::string WithNumbers(const std::string& format) {
    static const std::regex conversion(R"(%[-+ #0-9.]*(?:ll|l|z|h)?[diux])");
    std::string text = std::regex_replace(format, conversion, "7");
    // The choice a %s makes between comparing words is a word either way.
    return std::regex_replace(text, std::regex("%s"), "above");
}

using RefusalWordsTest = CliTest;

TEST_F(RefusalWordsTest, EveryComparingTextHasARule) {
    int comparing = 0;
    for (const char* folder : {"plugin", "host", "yafa", "frames", "unpack"}) {
        const std::string path = std::string(YAFA_SOURCE_DIR) + "/" + folder;
        for (const std::string& name : ListFolder(path)) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cpp") != 0) continue;
            Bytes bytes;
            ASSERT_TRUE(testkit::ReadFile(path + "/" + name, &bytes));
            for (const std::string& format : HookTexts(std::string(bytes.begin(), bytes.end()))) {
                const std::string text = WithNumbers(format);
                bool compares = false;
                for (const char* word : kComparing) compares = compares || text.find(word) != std::string::npos;
                if (!compares || std::count_if(text.begin(), text.end(), ::isdigit) < 2) continue;
                bool oneSided = false;
                for (const char* pattern : kOneSided) oneSided = oneSided || std::regex_search(text, std::regex(pattern));
                if (oneSided) continue;
                ++comparing;
                std::vector<long long> numbers;
                EXPECT_NE(RuleOf(text, &numbers), nullptr) << folder << "/" << name << ": '" << format << "'";
            }
        }
    }
    // The module's refusals compare numbers in several places; none found
    // means the scan broke.
    EXPECT_GE(comparing, 5);
}

TEST_F(RefusalWordsTest, RefusalsOfDamagedFilesAgreeWithThemselves) {
    auto chunky24 = [](int frames) {
        AnimFile f;
        f.info = {8, 8, 24, 2, (uint16_t)frames, 4, 0};
        for (const Picture& p : MovingSquare(8, 8, frames, 0)) f.payloads.push_back(Rgb24(p));
        return f;
    };
    // S404 end offsets at both sides of the payload.
    auto s404 = [&](int64_t endOffset) {
        AnimFile f = chunky24(1);
        Bytes& p = f.payloads[0];
        p = testkit::PackS404(p);
        const uint32_t end = endOffset < 0 ? (uint32_t)p.size() + (uint32_t)endOffset : (uint32_t)endOffset;
        for (int i = 0; i < 4; ++i) p[12 + i] = (uint8_t)(end >> (24 - 8 * i));
        return BuildYafa(f);
    };
    AnimFile shortPicture = chunky24(1);
    shortPicture.payloads[0].resize(10);
    AnimFile mode5 = chunky24(1);
    mode5.info.mode = 5;
    AnimFile deep = chunky24(1);
    deep.info.mode = 0;
    deep.info.depth = 9;
    deep.payloads[0] = Bytes(8 * 2 * 9, 0);
    AnimFile delta;
    delta.info = {8, 8, 8, 2, 3, 4, FlagDelta};
    delta.palette = Palette(16);
    delta.payloads = {Bytes(64, 0), Bytes(64, 1), Bytes(10, 0)};
    Bytes drgb = testkit::DrgbChunk({0x102030, 0x405060});
    drgb[7] = 10;  // the size word

    const std::vector<std::pair<std::string, Bytes>> files = {
        {"S404 end offset one past its room", s404(-1)},
        {"S404 end offset far past", s404(1 << 20)},
        {"S404 end offset 2", s404(2)},
        {"S404 end offset 0", s404(0)},
        {"payload shorter than its picture", BuildYafa(shortPicture)},
        {"mode 5", BuildYafa(mode5)},
        {"9 bit-planes", BuildYafa(deep)},
        {"short delta", BuildYafa(delta)},
        {"short DRGB", testkit::FormYafa({drgb})},
    };
    for (const auto& [name, bytes] : files) {
        const std::string file = Put("case.yafa", bytes);
        const RunResult r = RunTool({"raw", file, "-y", "-o", dir.File("out.rgb")});
        EXPECT_EQ(r.exitCode, 1) << name;
        std::vector<long long> numbers;
        const Rule* rule = RuleOf(r.err, &numbers);
        ASSERT_NE(rule, nullptr) << name << ": no rule for " << r.err;
        EXPECT_TRUE(rule->holds(numbers)) << name << ": " << r.err;
    }
}

}  // namespace
}  // namespace clitest
