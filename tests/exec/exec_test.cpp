// The module file and the exec library of the target system, as the
// reference host emulates it on PowerPC: InitPlugin takes the base from
// address 4, and while it is known the frame decoders' block copies (the
// key-frame copies and the plane copy of delta animations) go through exec's
// CopyMem with the right arguments; without exec the module copies by
// itself, with the same pixels. The emulation is as strict as the system:
// page 0 faults on writes, the stubs are not writable, CopyMem refuses
// overlapping blocks and leaves its scratch registers cleared, and module
// code runs on the one thread whose r2 the host knows.
#include <signal.h>
#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/exec.h"
#include "refhost/exec_emulation.h"
#include "refhost/host_services.h"
#include "testkit/anim/anim_builder.h"
#include "testkit/linked_module.h"
#include "yafa/anim.h"

namespace {

using testkit::BuiltAnim;

// Builds pictures of 40 x 7 pixels in 3 bitplanes. The fixed seed gives the same values on every
// run, and taking them modulo 8 keeps each one inside the eight palette entries.
BuiltAnim DeltaAnim(uint32_t flags, int frames) {
    testkit::AnimSpec spec;
    spec.info.width = 40;
    spec.info.height = 7;
    spec.info.depth = 3;
    spec.info.flags = (uint16_t)flags;
    spec.startPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
    std::mt19937 rng(11);
    for (int n = 0; n < frames; ++n) {
        testkit::FrameSpec frame;
        frame.values.resize(40 * 7);
        for (uint32_t& v : frame.values) v = rng() % 8;
        spec.frames.push_back(frame);
    }
    // This works on the finished frame values, so it must come after the loop and before the file
    // is built from them.
    if (flags & FlagNoFull) testkit::PinUnreachable(testkit::DeriveGeometry(spec.info), spec.frames);
    return testkit::BuildAnim(spec);
}

struct Decoded {
    std::vector<testkit::Pixels> frames;
    std::vector<refhost::CallRecordEntry> copies;
    uint64_t copyCount = 0;
    // Addresses noted while the animation was open, for comparing with the recorded copies only.
    // The animation is closed by the time the caller sees them, so they must not be read through.
    uint8_t* planes[2] = {nullptr, nullptr};
    uint32_t planeSize = 0;
};

// Every frame in order through the module file, with exec on or off.
Decoded DecodeAll(const BuiltAnim& built, bool exec) {
    Decoded out;
    std::string error;
    const refhost::ModuleEntries& e = testkit::LoadedModuleOnce(YAFA_MODULE_PATH, &error);
    if (e.InitPlugin == nullptr) {
        ADD_FAILURE() << error;
        return out;
    }
    refhost::ResetHost();
    const bool wasOn = refhost::ExecEmulationOn();
    // The switch has to be set before InitPlugin, because that is when the module takes the exec
    // base from address 4; a later change would not reach it.
    refhost::SetExecEmulation(exec);
    PluginInfo info = refhost::MakePluginInfo();
    EXPECT_EQ(e.InitPlugin(&info, refhost::Api()), 1);
    refhost::AddMemoryFile("exec.yafa", built.file);
    AnimFormat format{};
    YafaAnim* anim = e.OpenAnim("exec.yafa", &format);
    EXPECT_NE(anim, nullptr);
    if (anim == nullptr) return out;
    out.planes[0] = anim->Planes[0];
    out.planes[1] = anim->Planes[1];
    out.planeSize = anim->PlaneSize;
    refhost::ClearRecord();
    // Recording starts after OpenAnim and ends before CloseAnim, so the list holds only the copies
    // made while frames are loaded.
    refhost::SetRecording(true);
    // Frames are loaded in ascending order because a delta changes planes that earlier frames left
    // behind.
    for (int n = 0; n < format.NumFrames; ++n) {
        uint32_t* pixels = e.LoadFrame(anim, n);
        EXPECT_NE(pixels, nullptr) << "frame " << n;
        if (pixels == nullptr) break;
        // The pixels are copied out here since the buffer goes back to the module on the next
        // line.
        out.frames.emplace_back(pixels, pixels + (size_t)format.Width * format.Height);
        e.FreeFrame(pixels);
    }
    refhost::SetRecording(false);
    for (const refhost::CallRecordEntry& call : refhost::Record())
        if (call.op == refhost::Op::CopyMem) out.copies.push_back(call);
    out.copyCount = refhost::Counts().copyMem;
    e.CloseAnim(anim);
    // With every frame freed and the animation closed, the module must have returned all the
    // memory it took from the host.
    EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    refhost::SetExecEmulation(wasOn);
    return out;
}

struct Case {
    const char* name;
    uint32_t flags;
    // The copies decoding every frame once makes: (source is plane 0 or the
    // payload, destination plane), in order.
    struct Copy {
        int sourcePlane;  // -1: the frame's payload
        int destinationPlane;
    };
    std::vector<Copy> copies;
};

TEST(ExecTest, DeltaCopiesGoThroughExecCopyMemAndGiveTheSamePixels) {
    // Six frames are decoded in each case, yet at most two copies are expected: delta frames are
    // applied in place. A full frame's payload fills both planes, one copy each. Without a full
    // frame, only the FlagOneFull case copies, from plane 0 to plane 1.
    const Case cases[] = {
        {"key frames 0 and 1", FlagDelta, {{-1, 0}, {-1, 1}}},
        {"one full frame", FlagDelta | FlagOneFull, {{-1, 0}, {-1, 1}}},
        {"no full frame, plane copy", FlagDelta | FlagNoFull | FlagOneFull, {{0, 1}}},
        {"no full frame, no copy", FlagDelta | FlagNoFull, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltAnim built = DeltaAnim(c.flags, 6);
        // The run without exec comes first and is checked against the builder's pixels, so it can
        // serve as the reference for the run with exec. On builds without the emulation it is the
        // only run.
        const Decoded off = DecodeAll(built, false);
        EXPECT_EQ(off.copyCount, 0u) << "no exec, no CopyMem";
        EXPECT_EQ(off.frames, built.pixels);
        if (!refhost::ExecEmulationBuilt()) continue;

        const Decoded on = DecodeAll(built, true);
        EXPECT_EQ(on.frames, off.frames);
        // A different count must stop the test here, because the loop below indexes the recorded
        // copies by the expected ones.
        ASSERT_EQ(on.copies.size(), c.copies.size());
        EXPECT_EQ(on.copyCount, c.copies.size());
        for (size_t i = 0; i < c.copies.size(); ++i) {
            const refhost::CallRecordEntry& call = on.copies[i];
            // Each copy moves a complete picture in one call. At 40 pixels a row takes 6 bytes, so
            // 7 rows in 3 bitplanes make 126 bytes.
            EXPECT_EQ(call.a, (int64_t)on.planeSize) << "copy " << i;
            EXPECT_EQ(call.destination, (uintptr_t)on.planes[c.copies[i].destinationPlane]) << "copy " << i;
            if (c.copies[i].sourcePlane >= 0) {
                EXPECT_EQ(call.source, (uintptr_t)on.planes[c.copies[i].sourcePlane]) << "copy " << i;
            } else {
                // The payload's address is not known to the test, so it is only narrowed down: not
                // null and neither of the two planes.
                EXPECT_NE(call.source, (uintptr_t)on.planes[0]);
                EXPECT_NE(call.source, (uintptr_t)on.planes[1]);
                EXPECT_NE(call.source, 0u);
            }
        }
    }
}

TEST(ExecTest, BaseAtAddressFourFollowsTheHostOption) {
    if (!refhost::ExecEmulationBuilt()) {
        EXPECT_EQ(refhost::EmulatedExecBase(), 0u);
        EXPECT_FALSE(refhost::ExecEmulationOn());
        GTEST_SKIP() << "no exec on this build";
    }
    auto wordAtFour = [] {
        uintptr_t address = 4;
        // The empty assembly makes the compiler treat the address as unknown. Otherwise it could
        // see a read through the constant 4 and warn about it or optimise it as an invalid access.
        // The volatile read then fetches the word anew on each call.
        __asm__("" : "+r"(address));
        return (uintptr_t)*reinterpret_cast<const volatile uint32_t*>(address);
    };
    const bool wasOn = refhost::ExecEmulationOn();
    refhost::SetExecEmulation(true);
    EXPECT_NE(refhost::EmulatedExecBase(), 0u);
    EXPECT_EQ(wordAtFour(), refhost::EmulatedExecBase());
    refhost::SetExecEmulation(false);
    // Switching the emulation off must leave zero at address 4, not a stale base, since that word
    // is how a module learns whether exec is there.
    EXPECT_EQ(wordAtFour(), 0u);
    refhost::SetExecEmulation(wasOn);
}

// The death tests fork without exec'ing the program again: under qemu-ppc
// a new program would start outside the emulator.
class ExecStrictness : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!refhost::ExecEmulationBuilt()) GTEST_SKIP() << "no exec on this build";
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

uintptr_t WordAtFour() {
    uintptr_t address = 4;
    __asm__("" : "+r"(address));
    return (uintptr_t)*reinterpret_cast<const volatile uint32_t*>(address);
}

TEST_F(ExecStrictness, NullWritesFaultAndTheBaseWordStaysReadable) {
    std::string error;
    const refhost::ModuleEntries& e = testkit::LoadedModuleOnce(YAFA_MODULE_PATH, &error);
    ASSERT_NE(e.InitPlugin, nullptr) << error;
    // InitPlugin writes its description into the record it is given: with
    // none, module code writes through a null pointer.
    EXPECT_EXIT(e.InitPlugin(nullptr, nullptr), ::testing::KilledBySignal(SIGSEGV), "");
    // Nor may the host itself write over the base word.
    EXPECT_EXIT(
        {
            uintptr_t address = 4;
            __asm__("" : "+r"(address));
            *reinterpret_cast<volatile uint32_t*>(address) = 0;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The host still writes it when told to, and module code reads it (the
    // decoding test above sees its CopyMem calls).
    const bool wasOn = refhost::ExecEmulationOn();
    refhost::SetExecEmulation(true);
    EXPECT_EQ(WordAtFour(), refhost::EmulatedExecBase());
    PluginInfo info = refhost::MakePluginInfo();
    EXPECT_EQ(e.InitPlugin(&info, nullptr), 1);
    refhost::SetExecEmulation(wasOn);
    EXPECT_EQ(WordAtFour(), wasOn ? refhost::EmulatedExecBase() : 0u);
}

int Seven() { return 7; }

TEST_F(ExecStrictness, StubsAreNotWritable) {
    int (*stub)() = refhost::AsModuleCode(&Seven);
    ASSERT_NE((void*)stub, (void*)&Seven);
    EXPECT_EQ(stub(), 7);
    EXPECT_EXIT(*reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(stub)) = 0,
                ::testing::KilledBySignal(SIGSEGV), "");
    // A stub made after the first still runs, and so does the first.
    int (*again)() = refhost::AsHostService(&Seven);
    EXPECT_EQ(again(), 7);
    EXPECT_EQ(stub(), 7);
}

TEST_F(ExecStrictness, ModuleCodeRunsOnTheHostsThreadOnly) {
    int (*stub)() = refhost::AsModuleCode(&Seven);
    EXPECT_EQ(stub(), 7);
    EXPECT_DEATH(
        {
            std::thread other([stub] { stub(); });
            other.join();
        },
        "module code called on a thread other than the one that started the host");
}

TEST_F(ExecStrictness, CopyMemCopiesClearsItsScratchRegistersAndRefusesOverlaps) {
    EmulHandle* handle = refhost::EmulationHandle();
    ASSERT_NE(handle, nullptr);
    auto copy = [handle](const void* source, void* destination, uint32_t length) {
        for (uint32_t& d : handle->Dn) d = 0x5A5A5A5Au;
        for (uint32_t& a : handle->An) a = 0x5A5A5A5Au;
        handle->An[0] = (uint32_t)(uintptr_t)source;
        handle->An[1] = (uint32_t)(uintptr_t)destination;
        handle->Dn[0] = length;
        handle->An[6] = (uint32_t)refhost::EmulatedExecBase();
        handle->EmulCallDirectOS(kCopyMemOffset);
    };
    uint8_t block[64];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = (uint8_t)i;
    copy(block, block + 32, 32);
    EXPECT_EQ(memcmp(block, block + 32, 32), 0);
    EXPECT_EQ(handle->Dn[0], 0u);
    EXPECT_EQ(handle->Dn[1], 0u);
    EXPECT_EQ(handle->An[0], 0u);
    EXPECT_EQ(handle->An[1], 0u);
    EXPECT_EQ(handle->Dn[2], 0x5A5A5A5Au) << "the other registers are the caller's";
    // Blocks that meet without overlapping are fine; one shared byte is not,
    // either way round.
    copy(block, block + 16, 16);
    EXPECT_DEATH(copy(block, block + 15, 16), "blocks that overlap");
    EXPECT_DEATH(copy(block + 15, block, 16), "blocks that overlap");
    EXPECT_DEATH(copy(block, block, 1), "blocks that overlap");
}

}  // namespace
