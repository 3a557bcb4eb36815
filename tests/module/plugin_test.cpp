// The module header, the entry table and InitPlugin, as a host sees them.
#include <string.h>

#include "module_fixture.h"
#include "refhost/exec_emulation.h"

using PluginTest = ModuleTest;

TEST_P(PluginTest, LookupEntryFindsExactNamesOnly) {
    const refhost::ModuleEntries& e = entries_;
    // The pairwise check below would let a single null through, since it differs from the other
    // six; this rules that out for CloseAnim.
    ASSERT_NE(e.CloseAnim, nullptr);
    // The entries the fixture found by name are distinct functions.
    const void* all[] = {(void*)e.InitPlugin, (void*)e.ClosePlugin, (void*)e.OpenAnim,
                         (void*)e.LoadFrame,  (void*)e.FreeFrame,   (void*)e.GetFrameDelay,
                         (void*)e.CloseAnim};
    // Compares all 21 pairs of the seven addresses, so a table that gave two names the same
    // function fails.
    for (size_t i = 0; i < 7; ++i)
        for (size_t j = i + 1; j < 7; ++j) EXPECT_NE(all[i], all[j]);
}

TEST(ModuleHeaderTest, LoadedModuleHasHeaderAndExactLookup) {
    refhost::LoadedModule module;
    std::string error;
    // An assert, because header and lookup are read from the module next; a failed load prints the
    // loader's error and ends the test.
    ASSERT_TRUE(refhost::LoadModule(YAFA_MODULE_PATH, &module, &error)) << error;
    const ModuleHeader* header = module.header;
    // Exactly the eight letters are compared, without a terminating zero.
    EXPECT_EQ(memcmp(header->Magic, "CORVELLA", 8), 0);
    EXPECT_EQ(header->One, 1u);
    EXPECT_EQ((uintptr_t)header % 4, 0u);

    // LookupEntry is module code: it runs as the host runs it.
    const auto lookup = refhost::AsModuleCode(header->LookupEntry);
    EXPECT_EQ((void*)lookup("CloseAnim"), (void*)module.raw.CloseAnim);
    // These catch a comparison that ignores case, one that stops at the end of the table's name
    // (CloseAnimX) and one that stops at the end of the requested name (CloseAni, Close).
    const char* missing[] = {"closeanim", "CLOSEANIM", "", "CloseAnimX", "CloseAni", "Close"};
    for (const char* name : missing) EXPECT_EQ(lookup(name), nullptr) << name;
    // Comes last because header and lookup point into the loaded module.
    refhost::UnloadModule(&module);
}

TEST(ModuleHeaderTest, LinkedLookupMatchesEntryTable) {
    EXPECT_EQ((void*)LookupEntry("InitPlugin"), (void*)&InitPlugin);
    EXPECT_EQ((void*)LookupEntry("LoadFrame"), (void*)&LoadFrame);
    EXPECT_EQ((void*)LookupEntry("GetFrameDelay"), (void*)&GetFrameDelay);
    EXPECT_EQ(LookupEntry("initplugin"), nullptr);
    EXPECT_EQ(LookupEntry("InitPlugin "), nullptr);
}

TEST_P(PluginTest, InitPluginDescribesThePlugin) {
    PluginInfo info;
    // With every byte preset to 0x5A, the zeros expected in Reserved30 and Reserved34 must have
    // been written by InitPlugin, and a Reserved24 that still holds the pattern was left alone.
    memset(&info, 0x5A, sizeof info);
    info.HostVersion = 7;
    info.HostRevision = 99;
    EXPECT_EQ(entries_.InitPlugin(&info, refhost::Api()), 1);
    EXPECT_EQ(info.Kind, 8);
    EXPECT_EQ(info.Version, 1);
    EXPECT_EQ(info.Revision, 1);
    EXPECT_EQ(info.HostVersion, 5);   // the version the plug-in is written for
    EXPECT_EQ(info.HostRevision, 0);  // replaces the host's own numbers
    EXPECT_STREQ(info.Name, "YAFA");
    EXPECT_STREQ(info.BaseName, "yafa");
    EXPECT_STREQ(info.Description, "Enables Corvella to load YAFA anims");
    EXPECT_STREQ(info.Date, "02.07.15");
    // The wording of these two texts is left open; they only have to exist and be non-empty. The
    // null checks are asserts because strlen follows.
    ASSERT_NE(info.Author, nullptr);
    ASSERT_NE(info.WebAddress, nullptr);
    EXPECT_GT(strlen(info.Author), 0u);
    EXPECT_GT(strlen(info.WebAddress), 0u);
    EXPECT_EQ(info.Reserved30, 0u);
    EXPECT_EQ(info.Reserved34, 0u);
    // The word at 0x24 is not the plug-in's to write.
    uintptr_t untouched;
    // Building the pattern in a uintptr_t keeps the comparison right for 4-byte and 8-byte words
    // alike.
    memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(info.Reserved24, untouched);
}

TEST_P(PluginTest, RegistersFileTypeFromHostVersion5Revision3) {
    // Revision counts only when the version is 5: 4.9 is refused although 9 is above 3, and 6.0
    // registers although 0 is below 3.
    struct Case {
        int32_t version, revision;
        bool registers;
    } cases[] = {{5, 2, false}, {5, 3, true}, {6, 0, true}, {6, 7, true},
                 {4, 9, false}, {5, 0, false}, {5, 4, true}, {0, 0, false}};
    for (const Case& c : cases) {
        // The size check expects at most one entry, so each round must start with no registrations
        // from the round before.
        refhost::ResetHost();
        refhost::SetHostVersion(c.version, c.revision);
        PluginInfo info = refhost::MakePluginInfo();
        // The result is 1 even for hosts that are too old; not registering is no failure.
        EXPECT_EQ(entries_.InitPlugin(&info, refhost::Api()), 1);
        const auto& registered = refhost::RegisteredFileTypes();
        // Must be an assert, since registered[0] is read next.
        ASSERT_EQ(registered.size(), c.registers ? 1u : 0u) << c.version << "." << c.revision;
        if (c.registers) {
            const refhost::RegisteredFileType& r = registered[0];
            // The host receives the caller's own record, not a copy of it.
            EXPECT_EQ(r.info, &info);
            EXPECT_EQ(r.kind, 1);
            EXPECT_EQ(r.displayName, "IFF YAFA");
            EXPECT_EQ(r.reserved1, 0);
            EXPECT_EQ(r.extension, "yafa");
            EXPECT_EQ(r.reserved2, 0);
            EXPECT_EQ(r.reserved3, 0);
        }
    }
}

TEST_P(PluginTest, NullApiFillsRecordWithoutRegistering) {
    // A 9.9 host would get a registration, so the empty list below can only be due to the null
    // api.
    refhost::SetHostVersion(9, 9);
    PluginInfo info = refhost::MakePluginInfo();
    EXPECT_EQ(entries_.InitPlugin(&info, nullptr), 1);
    EXPECT_STREQ(info.Name, "YAFA");
    EXPECT_EQ(info.HostVersion, 5);
    EXPECT_TRUE(refhost::RegisteredFileTypes().empty());
    entries_.ClosePlugin();
}

INSTANTIATE_FOR_BOTH_FORMS(PluginTest);
