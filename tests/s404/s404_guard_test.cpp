// What UnpackS404 refuses, and how it behaves under allocation failures and
// short reads: every refusal returns 0 with nothing left allocated (the
// fixture checks the host's blocks after every call).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/inputs.h"
#include "tests/s404/s404_fixture.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/ref/s404_ref.h"

namespace inputs = testkit::inputs;

namespace {

// A case's name: a prefix and a number, appended (GCC 12 warns falsely
// about the insert that "P" + std::to_string(n) compiles to).
std::string CaseName(const char* prefix, uint64_t n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

using s404_test::Bytes;
using s404_test::RunS404;
using testkit::S404Token;

void PutBe32At(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}
uint32_t Be32At(const Bytes& b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

S404Token Literal(uint8_t b) {
    S404Token t;
    t.Byte = b;
    return t;
}
S404Token Match(uint32_t length, uint16_t offset) {
    S404Token t;
    t.kind = S404Token::Match;
    t.Length = length;
    t.Offset = offset;
    return t;
}

const Bytes& Sample() {
    static const Bytes data = inputs::MixedFar(5000, 21);
    return data;
}
const Bytes& SamplePayload() {
    static const Bytes payload = testkit::PackS404(Sample());
    return payload;
}

// Header values refused before anything is allocated.
TEST(S404Guards, HeaderLimits) {
    struct Case {
        std::string name;
        Bytes file;
        int64_t size;
    };
    std::vector<Case> cases;
    const Bytes good = SamplePayload();
    const uint32_t p = Be32At(good, 12);
    for (uint32_t bad : {0u, 1u, 2u, 3u}) {
        Bytes f = good;
        PutBe32At(&f, 12, bad);
        cases.push_back({CaseName("P", bad), f, -1});
    }
    // P + 2 beyond the packed buffer (the caller's size).
    cases.push_back({"PBeyondBuffer", good, (int64_t)p + 1});
    {
        Bytes f = good;
        PutBe32At(&f, 12, 0xFFFFFFFF);
        cases.push_back({"PHuge", f, -1});
    }
    for (uint32_t u : {0x80000000u, 0xFFFFFFFFu}) {
        Bytes f = good;
        PutBe32At(&f, 8, u);
        cases.push_back({CaseName("U", u), f, -1});
    }
    cases.push_back({"SizeBeyond31Bits", good, 0x80000000ll});
    // The file ends inside the three header words.
    for (size_t cut : {4u, 8u, 15u}) cases.push_back({CaseName("HeaderCut", cut), Bytes(good.begin(), good.begin() + (long)cut), (int64_t)good.size()});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const s404_test::S404Run run = RunS404(c.file, c.size);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.allocations, 0u);
        Bytes ref;
        EXPECT_FALSE(testkit::RefUnpackS404(c.file, run.size, &ref));
    }
    // At the limit, P + 2 equal to the caller's size, the call goes ahead.
    EXPECT_EQ(RunS404(good, (int64_t)p + 2).output, Sample());
}

// Stream contents that would lead outside the buffers.
TEST(S404Guards, StreamLimits) {
    struct Case {
        std::string name;
        Bytes payload;
    };
    std::vector<Case> cases;
    for (uint32_t v : {0u, 5u, 17u, 0xFFFFu}) {
        testkit::S404PackOptions options;
        options.V = v;
        cases.push_back({CaseName("V", v), testkit::EncodeS404Tokens({Literal(1), Literal(2)}, 2, options)});
    }
    // A run of 14 with only 13 bytes to produce; a match of 10 with 5.
    S404Token run;
    run.kind = S404Token::Run;
    run.Bytes = Bytes(14, 7);
    cases.push_back({"RunLongerThanRemaining", testkit::EncodeS404Tokens({run}, 13)});
    cases.push_back({"MatchLongerThanRemaining", testkit::EncodeS404Tokens({Literal(1), Match(10, 0)}, 5)});
    cases.push_back({"LongMatchLongerThanRemaining",
                     testkit::EncodeS404Tokens({Literal(1), Match(100000, 0)}, 50000)});
    // Sources at or beyond U: from the end of the output before anything
    // is written, and one beyond the only byte written.
    cases.push_back({"SourceAtUFirst", testkit::EncodeS404Tokens({Match(2, 0)}, 2)});
    cases.push_back({"SourceBeyondWritten", testkit::EncodeS404Tokens({Literal(1), Match(2, 1)}, 3)});
    // More bytes to produce than the stream holds: the reader needs a word
    // below the packed data's first byte.
    cases.push_back({"StreamEndsEarly", testkit::EncodeS404Tokens({Literal(1), Literal(2)}, 3)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunS404(c.payload).result, 0);
        Bytes ref;
        EXPECT_FALSE(testkit::RefUnpackS404(c.payload, (uint32_t)c.payload.size(), &ref));
    }
    // The counterparts inside the limits decode.
    EXPECT_EQ(RunS404(testkit::EncodeS404Tokens({Literal(1), Match(2, 0)}, 3)).output, (Bytes{1, 1, 1}));
    testkit::S404PackOptions v6;
    v6.V = 6;
    EXPECT_EQ(RunS404(testkit::EncodeS404Tokens({Literal(1), Literal(2)}, 2, v6)).output, (Bytes{2, 1}));
}

// The packed and the output buffers end where an inaccessible page begins:
// a decode that read or wrote one byte past either would fault, in every
// build. Valid streams of several kinds decode as the reference says, and
// so do (or fail) the same streams with damaged bytes.
TEST(S404Guards, BuffersEndAtGuardPages) {
    std::vector<Bytes> payloads;
    for (const Bytes& data : {inputs::Text(3000, 31), inputs::MixedFar(9000, 32), Bytes(5000, 0x55), Bytes(1, 7)}) {
        payloads.push_back(testkit::PackS404(data));
        testkit::S404PackOptions narrow;
        narrow.V = 9;
        payloads.push_back(testkit::PackS404With(data, narrow));
    }
    const size_t valid = payloads.size();
    for (size_t i = 0; i < valid; ++i) {
        for (size_t flip = 16; flip < payloads[i].size(); flip += payloads[i].size() / 7 + 1) {
            Bytes damaged = payloads[i];
            damaged[flip] ^= 0x5A;
            payloads.push_back(damaged);
        }
    }
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE("payload " + std::to_string(i));
        const Bytes& payload = payloads[i];
        s404_test::HostFaults guarded;
        guarded.guardPages = true;
        const s404_test::S404Run run = RunS404(payload, -1, guarded);
        Bytes ref;
        const bool refOk = testkit::RefUnpackS404(payload, (uint32_t)payload.size(), &ref);
        EXPECT_EQ(run.result != 0, refOk);
        if (refOk && run.result) { EXPECT_EQ(run.output, ref); }
        if (i < valid) { EXPECT_NE(run.result, 0); }
    }
}

// Dropping the lowest bytes of the packed data (the stream's last words)
// makes the reader run out of words: refused. P moves with the cut so that
// the words at P, P - 2 and P - 4 stay.
TEST(S404Guards, StreamCutAtEveryByte) {
    const Bytes data = inputs::Text(600, 22);
    const Bytes payload = testkit::PackS404(data);
    const uint32_t p = Be32At(payload, 12);
    for (uint32_t cut = 1; cut <= p - 4; ++cut) {
        SCOPED_TRACE(cut);
        Bytes f(payload.begin(), payload.begin() + 16);
        f.insert(f.end(), payload.begin() + 16 + cut, payload.end());
        PutBe32At(&f, 12, p - cut);
        EXPECT_EQ(RunS404(f).result, 0);
    }
}

// The payload itself cut at every byte, with the caller's size unchanged:
// the packed buffer's missing bytes are zero, as in the reference.
TEST(S404Guards, FileCutAtEveryByte) {
    const Bytes data = inputs::MixedFar(400, 23);
    const Bytes payload = testkit::PackS404(data);
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes f(payload.begin(), payload.begin() + (long)cut);
        const s404_test::S404Run run = RunS404(f, (int64_t)payload.size());
        Bytes ref;
        const bool refOk = testkit::RefUnpackS404(f, (uint32_t)payload.size(), &ref);
        EXPECT_EQ(run.result, refOk ? 1 : 0);
        if (refOk) { EXPECT_EQ(run.output, ref); }
        if (cut < 16) { EXPECT_EQ(run.allocations, 0u); }
    }
}

TEST(S404Guards, AllocationFailures) {
    for (uint64_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        s404_test::HostFaults faults;
        faults.failAllocation = n;
        const s404_test::S404Run run = RunS404(SamplePayload(), -1, faults);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.allocations, n);  // the output buffer is not asked for after the first fails
    }
    // An empty output still needs its block, and only that: the packed
    // data is not read.
    const Bytes empty = testkit::PackS404({});
    s404_test::HostFaults first;
    first.failAllocation = 1;
    EXPECT_EQ(RunS404(empty, -1, first).result, 0);
    const s404_test::S404Run run = RunS404(empty);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.allocations, 1u);
}

// A Read that delivers fewer bytes leaves zeros behind them: the result is
// what the reference gives for the file cut at the bytes read.
TEST(S404Guards, ShortReads) {
    const Bytes& payload = SamplePayload();
    for (int32_t limit : {1, 2, 100, (int32_t)payload.size() - 30, (int32_t)payload.size() - 16 - 2}) {
        SCOPED_TRACE(limit);
        s404_test::HostFaults faults;
        faults.readLimit = limit;
        const s404_test::S404Run run = RunS404(payload, -1, faults);
        Bytes ref;
        const Bytes cut(payload.begin(), payload.begin() + 16 + limit);
        const bool refOk = testkit::RefUnpackS404(cut, (uint32_t)payload.size(), &ref);
        EXPECT_EQ(run.result, refOk ? 1 : 0);
        if (refOk) { EXPECT_EQ(run.output, ref); }
    }
    // The packed data proper read whole, the 16 bytes behind it missing: the
    // usual case at the end of a file, and it decodes.
    s404_test::HostFaults faults;
    faults.readLimit = (int32_t)payload.size() - 16;
    EXPECT_EQ(RunS404(payload, -1, faults).output, Sample());
}

}  // namespace

// Payloads whose file ends a few bytes short of P + 2 just past a piece the
// packed buffer grew to (64 KB, then 128 KB), and ones with U = 0 and a P
// far beyond a short file: the missing bytes are zero and nothing is written
// outside the packed buffer, which ends at a guard page.
TEST(S404Guards, ShortFileAtTheBufferGrowthSteps) {
    struct Case {
        uint32_t u;
        uint32_t p;
        uint32_t held;  // packed bytes the file holds behind the header
    };
    std::vector<Case> cases;
    for (uint32_t p : {65536u, 65537u, 131072u, 131073u})
        for (uint32_t missing = 1; missing <= 4; ++missing) cases.push_back({5000, p, p + 2 - missing});
    cases.push_back({0, 0x1000000u, 100});
    cases.push_back({0, 131072u, 131071u});
    for (const Case& c : cases) {
        SCOPED_TRACE("U " + std::to_string(c.u) + " P " + std::to_string(c.p) + " held " + std::to_string(c.held));
        Bytes file(16 + c.held, 0);
        file[0] = 'S', file[1] = '4', file[2] = '0', file[3] = '4';
        PutBe32At(&file, 8, c.u);
        PutBe32At(&file, 12, c.p);
        // A width of 9 where the stream's header words lie, when the file
        // holds them; the stream itself is zeros, which runs out early.
        if (c.held >= c.p - 2) {
            file[16 + c.p - 4] = 0;
            file[16 + c.p - 3] = 9;
        }
        s404_test::HostFaults guarded;
        guarded.guardPages = true;
        const s404_test::S404Run run = RunS404(file, (int64_t)c.p + 2 + 16, guarded);
        Bytes ref;
        const bool refOk = testkit::RefUnpackS404(file, c.p + 2 + 16, &ref);
        EXPECT_EQ(run.result != 0, refOk);
        if (refOk && run.result) { EXPECT_EQ(run.output, ref); }
    }
}
