// The reference host's module loader: the real module file loads and all
// seven entries resolve; every form the system's loader would refuse (made by
// editing a copy of the real file) is refused with its own reason, and
// nothing stays mapped or open after a refusal.
#include <elf.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refhost/elf_module.h"
#include "refhost/host_services.h"
#include "refhost/module_loader.h"
#include "testkit/yafa_writer.h"

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFu
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
using Rela = Elf32_Rela;
// The "other class" case writes this value into EI_CLASS, so it has to be the class that the
// build's own module file does not have.
constexpr unsigned char kOtherClass = ELFCLASS64;
// In ELF32 the symbol index fills the upper 24 bits of r_info and the type the low 8, so symbol 5
// with type 10 packs to 0x50A.
uint32_t RelaInfo(uint32_t symbol, uint32_t type) { return ELF32_R_INFO(symbol, type); }
uint32_t RelaSymbol(const Rela& r) { return ELF32_R_SYM(r.r_info); }
unsigned char SymInfo(unsigned bind, unsigned type) { return ELF32_ST_INFO(bind, type); }
#else
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
using Rela = Elf64_Rela;
constexpr unsigned char kOtherClass = ELFCLASS32;
// In ELF64 the symbol index and the type take 32 bits each, so symbol 5 with type 10 packs to
// 0x50000000A. The wider result type keeps the upper half.
uint64_t RelaInfo(uint32_t symbol, uint32_t type) { return ELF64_R_INFO(symbol, type); }
uint32_t RelaSymbol(const Rela& r) { return (uint32_t)ELF64_R_SYM(r.r_info); }
unsigned char SymInfo(unsigned bind, unsigned type) { return ELF64_ST_INFO(bind, type); }
#endif

#if defined(__x86_64__)
constexpr uint32_t kGotRelocation = R_X86_64_GOTPCREL;
#else
constexpr uint32_t kGotRelocation = R_PPC_GOT16;
#endif

using Bytes = std::vector<uint8_t>;

// The static is filled once, by the first caller, and later callers share the same bytes. A failed
// read is therefore reported only in the test that came first; LoaderTest::SetUp stops the others
// if the result is empty.
const Bytes& RealModule() {
    static const Bytes bytes = [] {
        Bytes b;
        std::string error;
        if (!refhost::ReadModuleFile(YAFA_MODULE_PATH, &b, &error)) ADD_FAILURE() << error;
        return b;
    }();
    return bytes;
}

// A copy of the module file with typed access to its records, for making
// the broken forms.
struct ElfCopy {
    // The default initializer copies the module anew for each ElfCopy, so an edit made for one
    // case does not reach the next.
    Bytes bytes = RealModule();

    template <typename T>
    T Get(size_t offset) const {
        // The copy through memcpy allows any offset, aligned for T or not. Nothing checks the
        // range: offset + sizeof(T) must not exceed bytes.size().
        T value;
        memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    template <typename T>
    void Put(size_t offset, const T& value) {
        memcpy(bytes.data() + offset, &value, sizeof value);
    }

    // Headers come back by value. A change to the returned record reaches the file image only
    // through Put, PutSection or one of the Edit methods.
    Ehdr Header() const { return Get<Ehdr>(0); }
    // Computed from the header's current e_shoff at each call, so an edit of e_shoff redirects all
    // later section lookups. Such an edit has to be the last one made through these helpers.
    size_t SectionOffset(size_t index) const { return Header().e_shoff + index * sizeof(Shdr); }
    Shdr Section(size_t index) const { return Get<Shdr>(SectionOffset(index)); }
    void PutSection(size_t index, const Shdr& s) { Put(SectionOffset(index), s); }

    std::string SectionName(size_t index) const {
        const Shdr names = Section(Header().e_shstrndx);
        // Reads up to the name's terminating zero, so both e_shstrndx and the name table must
        // still be intact when this is called.
        return reinterpret_cast<const char*>(bytes.data() + names.sh_offset + Section(index).sh_name);
    }
    size_t FindSection(const std::string& name) const {
        // Index 0 is the reserved null section, so the search starts at 1 and 0 is free to mean
        // "not found". The failure recorded then is not fatal: the caller goes on with index 0.
        for (size_t i = 1; i < Header().e_shnum; ++i)
            if (SectionName(i) == name) return i;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    // Returns the first section of the type, which is enough for the symbol table, as a
    // relocatable object carries one SHT_SYMTAB.
    size_t FindType(uint32_t type) const {
        for (size_t i = 1; i < Header().e_shnum; ++i)
            if (Section(i).sh_type == type) return i;
        ADD_FAILURE() << "no section of type " << type;
        return 0;
    }

    // The first symbol that is defined in a section and has a name.
    size_t SymbolOffset(size_t index) const {
        return Section(FindType(SHT_SYMTAB)).sh_offset + index * sizeof(Sym);
    }
    // SHN_LORESERVE is 0xFF00 and SHN_ABS lies above it, so the absolute marker __abox__ is passed
    // over and the cases that use this symbol leave the marker as it was.
    size_t FirstNamedSymbol() const {
        const Shdr table = Section(FindType(SHT_SYMTAB));
        for (size_t i = 1; i < table.sh_size / sizeof(Sym); ++i) {
            const Sym s = Get<Sym>(SymbolOffset(i));
            if (s.st_name != 0 && s.st_shndx != SHN_ABS && s.st_shndx < SHN_LORESERVE) return i;
        }
        ADD_FAILURE() << "no named symbol";
        return 0;
    }
    size_t SymbolCount() const { return Section(FindType(SHT_SYMTAB)).sh_size / sizeof(Sym); }

    // The offset is that of the first record in the table, which must hold at least one. The cases
    // edit that record in place.
    size_t FirstRelocationOffset(const std::string& section) const {
        return Section(FindSection(".rela" + section)).sh_offset;
    }
    // The ELF32 macros serve both classes, because st_info is one byte with the binding in the
    // upper four bits and the type in the lower four in ELF32 and ELF64 alike.
    size_t FindSymbol(unsigned type, unsigned bind) const {
        for (size_t i = 1; i < SymbolCount(); ++i) {
            const Sym s = Get<Sym>(SymbolOffset(i));
            if (ELF32_ST_TYPE(s.st_info) == type && ELF32_ST_BIND(s.st_info) == bind) return i;
        }
        ADD_FAILURE() << "no symbol of type " << type << " and binding " << bind;
        return 0;
    }
    // Moves the relocations of `section` to the end of the file with one
    // more behind them.
    void AppendRelocation(const std::string& section, const Rela& extra) {
        const size_t index = FindSection(".rela" + section);
        Shdr s = Section(index);
        // Rounds the file up to a multiple of 8 so that the moved table starts aligned: 13 bytes
        // become (13 + 7) / 8 * 8 = 16.
        bytes.resize((bytes.size() + 7) / 8 * 8, 0);
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), bytes.begin() + s.sh_offset, bytes.begin() + s.sh_offset + s.sh_size);
        bytes.resize(bytes.size() + sizeof(Rela));
        Put(bytes.size() - sizeof(Rela), extra);
        // Only offset and size change. sh_link and sh_info stay, so the extra record uses the same
        // symbol table and applies to the same section as the others.
        s.sh_offset = start;
        s.sh_size += sizeof(Rela);
        PutSection(index, s);
    }
    // The section is found by name before the edit runs and written back by index, so the callback
    // may change any field, the name offset included.
    void EditSection(const std::string& name, const std::function<void(Shdr&)>& edit) {
        const size_t i = FindSection(name);
        Shdr s = Section(i);
        edit(s);
        PutSection(i, s);
    }
    void EditHeader(const std::function<void(Ehdr&)>& edit) {
        Ehdr h = Header();
        edit(h);
        Put(0, h);
    }
};

// The real module with name tables far larger than a real one's: `symbols`
// more local symbols (in .text, at its start) and `sections` more empty,
// unallocated sections, every one of them named by one name of `nameLength`
// bytes. The symbol table, both string tables and the section table move to
// the end of the file (the old copies stay behind, unused); nothing else
// changes, so the file still loads.
Bytes WithHugeNameTables(size_t symbols, size_t sections, size_t nameLength) {
    // The section headers are edited in `table`, not in the file. Strings and symbols are appended
    // first, then the finished table, and last the ELF header that points to it, so no offset is
    // written before it is final.
    ElfCopy f;
    const Ehdr header = f.Header();
    std::vector<Shdr> table;
    for (size_t i = 0; i < header.e_shnum; ++i) table.push_back(f.Section(i));
    const size_t symtab = f.FindType(SHT_SYMTAB);
    // The symbol table names its own string table through sh_link; section names live in the one
    // that e_shstrndx gives.
    const size_t strtab = table[symtab].sh_link;
    const size_t shstrtab = header.e_shstrndx;
    const size_t text = f.FindSection(".text");
    auto align = [&f] { f.bytes.resize((f.bytes.size() + 7) / 8 * 8, 0); };
    // A string table moved to the end with the long name behind its old
    // contents; returns where the long name starts in it.
    auto growStrings = [&](size_t index) {
        // Has to be a copy: table[index] is overwritten below, while the old size is still needed
        // for the return value.
        const Shdr old = table[index];
        const size_t start = f.bytes.size();
        f.bytes.insert(f.bytes.end(), f.bytes.begin() + old.sh_offset,
                       f.bytes.begin() + old.sh_offset + old.sh_size);
        // The old contents stay in front, so existing name offsets keep their meaning and the new
        // name starts at the old size. With 100 old bytes and a 2 MB name it starts at 100, and
        // the table grows to 100 + 2097152 + 1 bytes.
        f.bytes.insert(f.bytes.end(), nameLength, 'n');
        f.bytes.push_back(0);
        table[index].sh_offset = start;
        table[index].sh_size = f.bytes.size() - start;
        return (uint32_t)old.sh_size;
    };
    const uint32_t symbolName = growStrings(strtab);
    const uint32_t sectionName = growStrings(shstrtab);

    align();
    const Shdr oldSymbols = table[symtab];
    const size_t symbolsAt = f.bytes.size();
    f.bytes.insert(f.bytes.end(), f.bytes.begin() + oldSymbols.sh_offset,
                   f.bytes.begin() + oldSymbols.sh_offset + oldSymbols.sh_size);
    Sym extra{};
    extra.st_name = symbolName;
    // The binding must be local: the loader refuses a module with a global symbol besides
    // __abox__, as the case "second global symbol" shows.
    extra.st_info = SymInfo(STB_LOCAL, STT_NOTYPE);
    extra.st_shndx = (uint16_t)text;
    // One record is appended per symbol, all with the same st_name. The file holds the long name
    // once, yet a loader that reads names symbol by symbol meets it `symbols` times.
    for (size_t i = 0; i < symbols; ++i) {
        f.bytes.resize(f.bytes.size() + sizeof(Sym));
        f.Put(f.bytes.size() - sizeof(Sym), extra);
    }
    table[symtab].sh_offset = symbolsAt;
    table[symtab].sh_size = f.bytes.size() - symbolsAt;

    // Flags stay 0, since an allocated section with another name than the four known ones is
    // refused. Size 0 means that the section covers no bytes of the file and so overlaps nothing.
    Shdr empty{};
    empty.sh_name = sectionName;
    empty.sh_type = SHT_PROGBITS;
    // New headers go behind the old ones, which keeps the section indices in sh_link, sh_info,
    // st_shndx and e_shstrndx valid.
    table.insert(table.end(), sections, empty);
    align();
    Ehdr moved = header;
    moved.e_shoff = f.bytes.size();
    // e_shnum has 16 bits, and counts from SHN_LORESERVE (65280) on need extended numbering, which
    // the loader refuses. `sections` plus the real count must stay below that; 40,000 leaves room.
    moved.e_shnum = (uint16_t)table.size();
    f.Put(0, moved);
    for (const Shdr& s : table) {
        f.bytes.resize(f.bytes.size() + sizeof(Shdr));
        f.Put(f.bytes.size() - sizeof(Shdr), s);
    }
    return f.bytes;
}

// One way to break the module. `edit` gets a fresh copy of the real file, and `reason` is searched
// for as a substring, so it can leave out parts that differ between machines, such as symbol
// names.
struct Refusal {
    const char* name;
    std::function<void(ElfCopy&)> edit;
    const char* reason;  // part of the one-line error
};

// Loads the bytes under a memory file's name, so the loader takes its usual path by name. A module
// that loads is unloaded at once: the caller learns only whether it loaded and the error text, and
// the count of live images is back where it was.
std::string TryLoad(const Bytes& bytes, bool* loaded) {
    refhost::AddMemoryFile("edited.cvl", bytes);
    refhost::LoadedModule module;
    std::string error;
    *loaded = refhost::LoadModule("edited.cvl", &module, &error);
    if (*loaded) refhost::UnloadModule(&module);
    // The caller names the file; the reason does not repeat it.
    EXPECT_EQ(error.find("edited.cvl"), std::string::npos) << error;
    refhost::RemoveMemoryFile("edited.cvl");
    return error;
}

// Shared frame of the loader tests: the number of placed images is taken before the test and
// compared after it, so a test that loads a module must unload it before it returns.
class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        // A fatal failure in SetUp keeps the test body from running, so no test edits an empty
        // buffer at offsets that are not there.
        ASSERT_FALSE(RealModule().empty());
        liveBefore_ = refhost::LiveModuleImages();
    }
    void TearDown() override {
        EXPECT_EQ(refhost::LiveModuleImages(), liveBefore_) << "a placed module was left mapped";
        EXPECT_EQ(refhost::OpenFileCount(), 0u) << "the module file was left open";
    }
    // A baseline rather than zero, so that images placed before the test began are not counted
    // against it.
    size_t liveBefore_ = 0;
};

TEST_F(LoaderTest, RealModuleLoadsAndEveryEntryResolves) {
    refhost::LoadedModule module;
    std::string error;
    ASSERT_TRUE(refhost::LoadModule(YAFA_MODULE_PATH, &module, &error)) << error;
    EXPECT_EQ(refhost::LiveModuleImages(), liveBefore_ + 1);
    const refhost::ModuleImage& image = module.image;
    // Half-open range: the address just behind the last code byte does not count as code.
    auto inCode = [&](const void* p) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        return at >= image.code.start && at < image.code.start + image.code.size;
    };
    const uintptr_t header = reinterpret_cast<uintptr_t>(module.header);
    EXPECT_GE(header, image.constants.start);
    // The end of the header may equal the end of .rodata, hence <=. Together with the check before
    // it, the whole header lies in the constants, not just its first byte.
    EXPECT_LE(header + sizeof(ModuleHeader), image.constants.start + image.constants.size);
    EXPECT_TRUE(inCode(reinterpret_cast<const void*>(module.header->LookupEntry)));
    // The address checks look at module.raw; the calls further down go through module.entries.
    const refhost::ModuleEntries& raw = module.raw;
    const void* entries[] = {(void*)raw.InitPlugin, (void*)raw.ClosePlugin, (void*)raw.OpenAnim,
                             (void*)raw.LoadFrame,  (void*)raw.FreeFrame,   (void*)raw.GetFrameDelay,
                             (void*)raw.CloseAnim};
    for (const void* entry : entries) EXPECT_TRUE(inCode(entry));
    const refhost::ModuleEntries& e = module.entries;

    // The module runs from the placed block: it describes itself and
    // registers its file type through the host's services.
    refhost::SetHostVersion(5, 3);
    PluginInfo info = refhost::MakePluginInfo();
    EXPECT_EQ(e.InitPlugin(&info, refhost::Api()), 1);
    EXPECT_STREQ(info.Name, "YAFA");
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(refhost::RegisteredFileTypes().size(), 1u);
    EXPECT_EQ(refhost::RegisteredFileTypes()[0].extension, "yafa");
    // Unloading belongs to the test: TearDown expects the image count to be back at its baseline.
    refhost::UnloadModule(&module);
    EXPECT_FALSE(module.Loaded());
}

TEST_F(LoaderTest, RefusesWhatTheSystemLoaderWouldNot) {
    // Two header cases need their numbers. With e_shoff at size - 8 the table starts inside the
    // file, but its first header runs past the end. With e_shoff at the maximum less 16, offset
    // plus size wraps: in 32 bits 0xFFFFFFEF + 40 is 0x17, which a comparison of the plain sum
    // with the file size would accept.
    const Refusal refusals[] = {
        {"not ELF", [](ElfCopy& f) { f.bytes[1] = 'X'; }, "not an ELF file"},
        {"other class", [](ElfCopy& f) { f.bytes[EI_CLASS] = kOtherClass; }, "not an object of this machine"},
        {"other byte order",
         [](ElfCopy& f) { f.bytes[EI_DATA] = f.bytes[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; },
         "not an object of this machine"},
        {"other machine", [](ElfCopy& f) { Ehdr h = f.Header(); h.e_machine = EM_ARM; f.Put(0, h); },
         "not an object of this machine"},
        {"shared object", [](ElfCopy& f) { Ehdr h = f.Header(); h.e_type = ET_DYN; f.Put(0, h); },
         "not a relocatable object"},
        {"executable", [](ElfCopy& f) { Ehdr h = f.Header(); h.e_type = ET_EXEC; f.Put(0, h); },
         "not a relocatable object"},
        {"section table past the end",
         [](ElfCopy& f) { Ehdr h = f.Header(); h.e_shoff = f.bytes.size() - 8; f.Put(0, h); },
         "section table lies outside the file"},
        {"section table offset wraps",
         [](ElfCopy& f) { Ehdr h = f.Header(); h.e_shoff = ~(decltype(h.e_shoff))0 - 16; f.Put(0, h); },
         "section table lies outside the file"},
        {"name table index out of range",
         [](ElfCopy& f) { Ehdr h = f.Header(); h.e_shstrndx = h.e_shnum; f.Put(0, h); },
         "section-name table index out of range"},
        {"ELF version 0", [](ElfCopy& f) { f.EditHeader([](Ehdr& h) { h.e_version = EV_NONE; }); },
         "ELF version 0"},
        {"ELF header size 0", [](ElfCopy& f) { f.EditHeader([](Ehdr& h) { h.e_ehsize = 0; }); },
         "ELF header size 0"},
        {"section count in section 0", [](ElfCopy& f) { f.EditHeader([](Ehdr& h) { h.e_shnum = 0; }); },
         "extended section numbering is not supported"},
        {"name table index in section 0",
         [](ElfCopy& f) { f.EditHeader([](Ehdr& h) { h.e_shstrndx = SHN_XINDEX; }); },
         "extended section numbering is not supported"},
        {"sections overlap",
         [](ElfCopy& f) {
             // .rodata is moved to 4 bytes behind the start of .text, so the two ranges share
             // bytes although neither header is out of range by itself. The offset is read first,
             // as the edit sees only the .rodata header.
             const auto textStart = f.Section(f.FindSection(".text")).sh_offset;
             f.EditSection(".rodata", [&](Shdr& s) { s.sh_offset = textStart + 4; });
         },
         "section .text and section .rodata overlap in the file"},
        {"section over the ELF header", [](ElfCopy& f) { f.EditSection(".text", [](Shdr& s) { s.sh_offset = 0; }); },
         "the ELF header"},
        {"section over the section table",
         [](ElfCopy& f) {
             // The relocation section now starts 8 bytes into the section header table, so a check
             // of sections against each other would not notice; the table itself has to count as
             // occupied.
             const auto table = f.Header().e_shoff;
             f.EditSection(".rela.rodata", [&](Shdr& s) { s.sh_offset = table + 8; });
         },
         "the section table"},
        {"allocated section besides the four",
         [](ElfCopy& f) { f.EditSection(".strtab", [](Shdr& s) { s.sh_flags |= SHF_ALLOC; }); },
         "allocated section .strtab besides .text, .rodata, .data and .bss"},
        {"writable code",
         [](ElfCopy& f) { f.EditSection(".text", [](Shdr& s) { s.sh_flags |= SHF_WRITE; }); },
         "section .text is both writable and executable"},
        {"executable zero-filled section",
         [](ElfCopy& f) { f.EditSection(".bss", [](Shdr& s) { s.sh_flags = SHF_ALLOC | SHF_EXECINSTR; }); },
         "zero-filled section .bss is marked executable"},
        {"alignment not a power of two",
         [](ElfCopy& f) { f.EditSection(".rodata", [](Shdr& s) { s.sh_addralign = 24; }); },
         "section .rodata has alignment 24, not a power of two"},
        {"alignment above the page size",
         [](ElfCopy& f) { f.EditSection(".rodata", [](Shdr& s) { s.sh_addralign = 1u << 17; }); },
         "section .rodata has alignment 131072, more than the page size "},
        {"relocations aimed at the symbol table",
         [](ElfCopy& f) {
             // sh_info of a relocation section names the section to be patched. The symbol table
             // is a valid index but is not allocated, so there is no placed copy to patch.
             const size_t symbols = f.FindType(SHT_SYMTAB);
             f.EditSection(".rela.text", [&](Shdr& s) { s.sh_info = (uint32_t)symbols; });
         },
         "relocation section .rela.text applies to .symtab, which is not loaded"},
        {"section contents past the end",
         [](ElfCopy& f) {
             const size_t i = f.FindSection(".text");
             Shdr s = f.Section(i);
             // .text starts behind the ELF header, so a size equal to the whole file must end past
             // it.
             s.sh_size = f.bytes.size();
             f.PutSection(i, s);
         },
         "lies outside the file"},
        {"constructor array",
         [](ElfCopy& f) {
             const size_t i = f.FindSection(".data");
             Shdr s = f.Section(i);
             // Only the type changes and the section is still called .data, so the refusal has to
             // come from the type. The next case is the reverse: an ordinary type under the name
             // .init.
             s.sh_type = SHT_INIT_ARRAY;
             f.PutSection(i, s);
         },
         "constructor or destructor section"},
        {"section named .init",
         [](ElfCopy& f) {
             const size_t i = f.FindSection(".data");
             const Shdr names = f.Section(f.Header().e_shstrndx);
             // Overwrites the name in the string table itself. ".data" and ".init" both have five
             // characters, so the old terminating zero still ends the name.
             memcpy(f.bytes.data() + names.sh_offset + f.Section(i).sh_name, ".init", 5);
         },
         "constructor or destructor section .init"},
        {"thread-local section",
         [](ElfCopy& f) {
             const size_t i = f.FindSection(".bss");
             Shdr s = f.Section(i);
             s.sh_flags |= SHF_TLS;
             f.PutSection(i, s);
         },
         "thread-local storage"},
        {"thread-local symbol",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             // Only st_info changes. The symbol keeps its name, section and value, so its TLS type
             // is all there is to object to.
             s.st_info = SymInfo(STB_LOCAL, STT_TLS);
             f.Put(at, s);
         },
         "thread-local storage"},
        {"undefined symbol",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             // Name and binding stay, so the symbol is now a reference to something outside the
             // module, which the loader does not resolve.
             s.st_shndx = SHN_UNDEF;
             f.Put(at, s);
         },
         "undefined symbol "},
        {"undefined symbol with a line break in its name",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             s.st_shndx = SHN_UNDEF;
             f.Put(at, s);
             // The symbol table's sh_link leads to the string table that holds the symbol's name;
             // st_name counts from the start of that table.
             const Shdr strings = f.Section(f.Section(f.FindType(SHT_SYMTAB)).sh_link);
             // The name's first character becomes a line break. The loop below requires an error
             // without one, so the loader may not print the name as it stands.
             f.bytes[strings.sh_offset + s.st_name] = '\n';
         },
         "undefined symbol "},
        {"undefined symbol with a line break in its name, shown",
         [](ElfCopy& f) {
             // The same edit as in the case before, since a case checks only one piece of the
             // text. Here it is the quoted name, which must begin with '?' in place of the line
             // break.
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             s.st_shndx = SHN_UNDEF;
             f.Put(at, s);
             const Shdr strings = f.Section(f.Section(f.FindType(SHT_SYMTAB)).sh_link);
             f.bytes[strings.sh_offset + s.st_name] = '\n';
         },
         " of .symtab \"?"},
        {"undefined section symbol, named by its index",
         [](ElfCopy& f) {
             // The expected text says "undefined symbol 1", so it relies on the real file's first
             // local section symbol standing at index 1, right behind the null symbol.
             const size_t at = f.SymbolOffset(f.FindSymbol(STT_SECTION, STB_LOCAL));
             Sym s = f.Get<Sym>(at);
             s.st_shndx = SHN_UNDEF;
             f.Put(at, s);
         },
         "undefined symbol 1 of .symtab (a section's symbol without its section)"},
        {"global symbol whose name runs into the end of its table",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             s.st_info = SymInfo(STB_GLOBAL, STT_FUNC);
             const Shdr strings = f.Section(f.Section(f.FindType(SHT_SYMTAB)).sh_link);
             // The name starts at the last byte of the string table, normally the zero that ends
             // the last string. With that byte set to 'x', reading on for a terminator would leave
             // the table.
             s.st_name = (uint32_t)strings.sh_size - 1;
             f.bytes[strings.sh_offset + strings.sh_size - 1] = 'x';
             f.Put(at, s);
         },
         "(name not terminated in its string table)"},
        {"symbol in an extended section index",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             // SHN_XINDEX says that the real section index stands in a separate table, so it must
             // not be taken for an index itself.
             s.st_shndx = SHN_XINDEX;
             f.Put(at, s);
         },
         "extended section numbering is not supported"},
        {"weak marker",
         [](ElfCopy& f) {
             // The marker is the module's one global symbol, so searching by type and binding
             // finds it without comparing names. STB_WEAK has the value 2, which is the number in
             // the expected text.
             const size_t at = f.SymbolOffset(f.FindSymbol(STT_NOTYPE, STB_GLOBAL));
             Sym s = f.Get<Sym>(at);
             s.st_info = SymInfo(STB_WEAK, STT_NOTYPE);
             f.Put(at, s);
         },
         "__abox__ is bound as 2, not GLOBAL"},
        {"second global symbol",
         [](ElfCopy& f) {
             const size_t at = f.SymbolOffset(f.FirstNamedSymbol());
             Sym s = f.Get<Sym>(at);
             // The marker stays in place, so the module now has two globals, and the additional
             // one is what the loader has to refuse.
             s.st_info = SymInfo(STB_GLOBAL, STT_FUNC);
             f.Put(at, s);
         },
         "a module exports only __abox__"},
        {"marker with another value",
         [](ElfCopy& f) {
             for (size_t i = 1; i < f.SymbolCount(); ++i) {
                 Sym s = f.Get<Sym>(f.SymbolOffset(i));
                 // The marker is recognized by what it is, an absolute symbol with the value 1.
                 // With 2 in its place, its name and binding are still right and only the value is
                 // wrong.
                 if (s.st_shndx == SHN_ABS && s.st_value == 1) {
                     s.st_value = 2;
                     f.Put(f.SymbolOffset(i), s);
                 }
             }
         },
         "__abox__ is not the absolute value 1"},
        {"GOT relocation",
         [](ElfCopy& f) {
             const size_t at = f.FirstRelocationOffset(".text");
             Rela r = f.Get<Rela>(at);
             // Symbol, offset and addend are kept and only the type is replaced, so the record is
             // well formed apart from a type the loader does not handle.
             r.r_info = RelaInfo(RelaSymbol(r), kGotRelocation);
             f.Put(at, r);
         },
         "is not one this loader knows"},
        {"REL relocations",
         [](ElfCopy& f) {
             const size_t i = f.FindSection(".rela.text");
             Shdr s = f.Section(i);
             // REL records carry no addend field. Only the section's type is changed here, so the
             // refusal must come from the type and not from the records.
             s.sh_type = SHT_REL;
             f.PutSection(i, s);
         },
         "REL relocations"},
        {"relocation past its section",
         [](ElfCopy& f) {
             const size_t at = f.FirstRelocationOffset(".text");
             Rela r = f.Get<Rela>(at);
             // The place starts at the last byte of .text, so its first byte is inside, but a
             // field of two or more bytes runs over the end. Checking only the start would let it
             // pass.
             r.r_offset = f.Section(f.FindSection(".text")).sh_size - 1;
             f.Put(at, r);
         },
         "relocation outside its section"},
        {"relocation offset wraps",
         [](ElfCopy& f) {
             const size_t at = f.FirstRelocationOffset(".text");
             Rela r = f.Get<Rela>(at);
             // One below the maximum: adding a field width of 4 wraps to 2, which looks like a
             // place inside the section. The range check has to hold without that sum.
             r.r_offset = ~(decltype(r.r_offset))0 - 1;
             f.Put(at, r);
         },
         "relocation outside its section"},
        {"relocation symbol out of range",
         [](ElfCopy& f) {
             const size_t at = f.FirstRelocationOffset(".text");
             Rela r = f.Get<Rela>(at);
             // SymbolCount() is one past the last valid index. The mask keeps the old relocation
             // type, which fits in the low 8 bits on both machines.
             r.r_info = RelaInfo((uint32_t)f.SymbolCount(), (uint32_t)(r.r_info & 0xFF));
             f.Put(at, r);
         },
         "symbol index out of range"},
        {"symbol value past its section",
         [](ElfCopy& f) {
             const size_t at = f.FirstRelocationOffset(".text");
             const Rela r = f.Get<Rela>(at);
             // Going through a relocation picks a symbol that is certain to be used, so its value
             // enters a calculation. 0x7FFFFFF0 lies far beyond the end of its section.
             const size_t symbol = f.SymbolOffset(RelaSymbol(r));
             Sym s = f.Get<Sym>(symbol);
             s.st_value = 0x7FFFFFF0;
             f.Put(symbol, s);
         },
         "which is not in a placed section"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ElfCopy copy;
        refusal.edit(copy);
        // Starts as true, the opposite of what is expected, so the check below cannot pass on the
        // initial value.
        bool loaded = true;
        const std::string error = TryLoad(copy.bytes, &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find(refusal.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "not one line: " << error;
        // Compared after each case as well as in TearDown, so that a leftover image is reported
        // under the name of the case that caused it.
        EXPECT_EQ(refhost::LiveModuleImages(), liveBefore_);
    }
}

TEST_F(LoaderTest, NameWorkIsBoundedByTheFileSizeHoweverLongTheNames) {
    // 200,000 symbols and 40,000 sections more, all named by one name of
    // 2 MB: a file of about 9 MB (ppc32) or 12 MB (x86-64). A loader that
    // measures every name to its end reads 2 MB of names per symbol and per
    // section, 480 GB here, and does not finish.
    const Bytes huge = WithHugeNameTables(200000, 40000, 2u << 20);
    // Makes sure that the names really are in the file. Even on ppc32 the two 2 MB names, 200,000
    // symbols of 16 bytes and 40,000 headers of 40 bytes come to about 9.0 million bytes, against
    // a limit of 8,388,608.
    ASSERT_GT(huge.size(), 8u << 20);
    // The counter runs on across loads, so the test compares its value before and after this one.
    const uint64_t before = refhost::NameBytesExamined();
    bool loaded = false;
    const std::string error = TryLoad(huge, &loaded);
    EXPECT_TRUE(loaded) << error;
    // The bound: a section's checks read at most the first 8 bytes of its
    // name, a symbol's at most 9 (the marker's name __abox__ and its end),
    // and every section header and symbol takes at least 16 bytes of the
    // file, so the name bytes read never exceed the file's size.
    const uint64_t examined = refhost::NameBytesExamined() - before;
    EXPECT_LE(examined, huge.size()) << "name bytes read for a file of " << huge.size();
}

// The psABIs' no-op relocation changes nothing, wherever it points.
TEST_F(LoaderTest, NoOpRelocationsAreSkipped) {
#if defined(__x86_64__)
    constexpr uint32_t kNone = R_X86_64_NONE;
#else
    constexpr uint32_t kNone = R_PPC_NONE;
#endif
    ElfCopy f;
    Rela none{};
    // The largest offset lies outside any section. With a type that writes something, the record
    // would be refused as "relocation outside its section", so a successful load shows that the
    // type is looked at first.
    none.r_offset = ~(decltype(none.r_offset))0;
    none.r_info = RelaInfo(0, kNone);
    f.AppendRelocation(".text", none);
    refhost::AddMemoryFile("none.cvl", f.bytes);
    refhost::LoadedModule module;
    std::string error;
    ASSERT_TRUE(refhost::LoadModule("none.cvl", &module, &error)) << error;
    // The file goes away before the module is called: the placed image has to work without it.
    refhost::RemoveMemoryFile("none.cvl");
    PluginInfo info = refhost::MakePluginInfo();
    // No host interface is passed here, and InitPlugin still has to succeed and fill in the
    // plugin's name.
    EXPECT_EQ(module.entries.InitPlugin(&info, nullptr), 1);
    EXPECT_STREQ(info.Name, "YAFA");
    refhost::UnloadModule(&module);
}

TEST_F(LoaderTest, EveryTruncationIsRefused) {
    // The section table lies at the end of the file, so no proper prefix
    // of the file is a complete module.
    const Bytes& real = RealModule();
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 256; ++n) lengths.push_back(n);
    // The real file is sampled between its two ends. The step is odd, so successive cuts fall on
    // different alignments instead of always between whole records.
    for (size_t n = 256; n < real.size(); n += 211) lengths.push_back(n);
    // The last 64 lengths are all tried, because these prefixes lack only a few bytes of the
    // section table. The subtraction needs a file of at least 64 bytes.
    for (size_t n = real.size() - 64; n < real.size(); ++n) lengths.push_back(n);
    for (size_t n : lengths) {
        bool loaded = true;
        // The error text is ignored: which check fails first depends on where the cut falls.
        TryLoad(Bytes(real.begin(), real.begin() + n), &loaded);
        EXPECT_FALSE(loaded) << "prefix of " << n << " bytes";
    }
    EXPECT_EQ(refhost::LiveModuleImages(), liveBefore_);
}

TEST_F(LoaderTest, MissingFileAndForeignFilesAreRefused) {
    refhost::LoadedModule module;
    std::string error;
    EXPECT_FALSE(refhost::LoadModule("/nonexistent/yafa.cvl", &module, &error));
    EXPECT_NE(error.find("cannot open the module file"), std::string::npos) << error;
    // An animation is no module.
    bool loaded = true;
    // 100 bytes of 'A' are longer than an ELF header of either class (52 or 64 bytes), so the
    // refusal concerns the wrong magic number and not a short file.
    error = TryLoad(testkit::Bytes(100, 0x41), &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find("not an ELF file"), std::string::npos) << error;
}

// On PowerPC the flush writes back and invalidates every cache line of its
// range, and dcbst and icbi access memory as loads do: a line on a page
// that cannot be read faults. So a range that reaches one byte into such a
// page must fault, and one that ends just before it must not.
TEST(CodeFlush, TouchesEveryLineOfItsRangeAndNothingPast) {
#if !(defined(__powerpc__) && !defined(__powerpc64__))
    GTEST_SKIP() << "the caches of this machine need no flush";
#else
    // In the fast style the child is forked from the running test, so it inherits the page mapping
    // set up below at the same addresses.
    GTEST_FLAG_SET(death_test_style, "fast");
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Three pages in a row, the middle one closed by mprotect: ranges can end right before the
    // closed page, start right behind it or span it.
    uint8_t* pages = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    const uintptr_t closed = reinterpret_cast<uintptr_t>(pages + page);
    // The first two calls cover the open pages completely and meet the closed one at its two
    // edges. The third covers just the 5 bytes before it and still must not step on to the next
    // line.
    refhost::FlushInstructionCache(closed - page, page);
    refhost::FlushInstructionCache(closed + page, page);
    refhost::FlushInstructionCache(closed - 5, 5);
    // One byte longer than the call before, and that sixth byte is the first of the closed page.
    EXPECT_EXIT(refhost::FlushInstructionCache(closed - 5, 6), ::testing::KilledBySignal(SIGSEGV), "");
    // The start is the last byte of the closed page and the end lies in the open third page, so
    // the line that holds the first byte has to be touched too.
    EXPECT_EXIT(refhost::FlushInstructionCache(closed + page - 1, 2), ::testing::KilledBySignal(SIGSEGV),
                "");
    // Both ends of this range are readable and only the middle is closed, so a flush that handled
    // just the first and last lines would not fault.
    EXPECT_EXIT(refhost::FlushInstructionCache(closed - page, 3 * page), ::testing::KilledBySignal(SIGSEGV),
                "");
    munmap(pages, 3 * page);
#endif
}

// A small module file of either kind, written field by field in its own
// byte order: .text and .rodata with the relocations given, the section
// symbols of both and the marker. The loader takes it, whatever machine
// runs the test.
struct MiniRelocation {
    bool inText;       // the place: .text or .rodata
    uint64_t offset;
    uint32_t type;
    bool toText;       // the symbol: that of .text or of .rodata
    int64_t addend;
};

// Builds ELF records as bytes instead of through the structs of elf.h, so byte order and address
// width are chosen at run time. One host can then write files for both machines.
class FieldWriter {
  public:
    FieldWriter(bool big, bool wide) : big_(big), wide_(wide) {}
    Bytes bytes;
    void Put(uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            // Big-endian output takes the highest byte first, little-endian the lowest:
            // Put(0x1234, 2) appends 12 34 or 34 12. Bits above `width` bytes are dropped, which
            // is how a negative addend becomes a 4-byte field.
            const size_t shift = 8 * (big_ ? width - 1 - i : i);
            bytes.push_back((uint8_t)(value >> shift));
        }
    }
    void Word(uint64_t v) { Put(v, 4); }
    void Half(uint64_t v) { Put(v, 2); }
    void Address(uint64_t v) { Put(v, wide_ ? 8 : 4); }  // Addr, Off, the wide Xword fields
    void Align(size_t n) { bytes.resize((bytes.size() + n - 1) / n * n, 0); }
    // Overwrites bytes that exist already and does not grow the buffer, so at + width must lie
    // within it.
    void PutAt(size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            bytes[at + i] = (uint8_t)(value >> (8 * (big_ ? width - 1 - i : i)));
    }
    // Reads from any address, not from `bytes`, and uses only the writer's byte order. The tests
    // thus read relocated fields without regard to the host's order or alignment.
    uint64_t GetAt(const uint8_t* at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value |= (uint64_t)at[i] << (8 * (big_ ? width - 1 - i : i));
        return value;
    }

  private:
    bool big_, wide_;
};

// The ELF header comes first in the file but needs the section table's offset. Its space is
// reserved at the start, the sections and their table are appended, and the header is copied into
// the gap at the end.
Bytes MiniModule(bool ppc, const Bytes& text, const Bytes& rodata, const std::vector<MiniRelocation>& relocations) {
    // `ppc` selects both properties together: 32-bit big-endian for PowerPC, 64-bit little-endian
    // for x86-64.
    const bool wide = !ppc;
    FieldWriter w(ppc, wide);
    // The record sizes of ELF64 and ELF32. They go into the header and the entsize fields and must
    // agree with what the Word, Half and Address calls below write.
    const size_t ehsize = wide ? 64 : 52, shentsize = wide ? 64 : 40, symsize = wide ? 24 : 16,
                 relasize = wide ? 24 : 12;
    w.bytes.resize(ehsize, 0);
    struct Section {
        uint32_t name, type;
        uint64_t flags, offset, size;
        uint32_t link, info;
        uint64_t align, entsize;
    };
    // Section 0 is the null section, all zeros, so the first call of `add` creates section 1.
    std::vector<Section> sections(1, Section{});
    auto add = [&](uint32_t name, uint32_t type, uint64_t flags, const Bytes& contents, uint32_t link,
                   uint32_t info, uint64_t align, uint64_t entsize) {
        w.Align(8);
        // The offset is taken after the alignment and before the contents are appended, so it is
        // exactly where they will start.
        sections.push_back({name, type, flags, w.bytes.size(), contents.size(), link, info, align, entsize});
        w.bytes.insert(w.bytes.end(), contents.begin(), contents.end());
    };
    static const char kNames[] = "\0.text\0.rodata\0.rela.text\0.rela.rodata\0.symtab\0.strtab\0.shstrtab";
    // The length is passed because the names contain zeros; sizeof also counts the literal's own
    // final zero, which ends ".shstrtab". The first argument of `add` is an offset into this
    // string: ".text" at 1 takes 6 bytes with its zero, so ".rodata" is at 7 and ".rela.text" at
    // 15.
    const std::string names(kNames, sizeof kNames);
    // Sections: 1 .text, 2 .rodata, 3 .rela.text, 4 .rela.rodata, 5 .symtab, 6 .strtab, 7 .shstrtab.
    add(1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text, 0, 0, 4, 0);
    add(7, SHT_PROGBITS, SHF_ALLOC, rodata, 0, 0, 8, 0);
    // Collects the records for one of the two target sections, in the order given. It is called
    // twice, and a list without a match gives an empty section.
    auto relas = [&](bool inText) {
        FieldWriter r(ppc, wide);
        for (const MiniRelocation& m : relocations) {
            if (m.inText != inText) continue;
            // These are the indices of the section symbols written below: 1 for .text and 2 for
            // .rodata. The order of the `symbol` calls must match.
            const uint64_t symbol = m.toText ? 1 : 2;
            r.Address(m.offset);
            // Packed by hand for the file's class: symbol 2 with type 1 gives 0x201 in ELF32 and
            // 0x200000001 in ELF64. The ELF macros of the host would fit only one of the two.
            r.Address(wide ? (symbol << 32 | m.type) : (symbol << 8 | m.type));
            r.Address((uint64_t)m.addend);
        }
        return r.bytes;
    };
    // Link 5 is the symbol table and info the section to patch, 1 here and 2 in the next call.
    // Both are section numbers from the list above, so a new section in between would shift them.
    add(15, SHT_RELA, SHF_INFO_LINK, relas(true), 5, 1, 8, relasize);
    add(26, SHT_RELA, SHF_INFO_LINK, relas(false), 5, 2, 8, relasize);
    FieldWriter symbols(ppc, wide);
    // The two classes order the fields differently: ELF64 has info, other and section index before
    // value and size, ELF32 has them behind. Size is written as 0.
    auto symbol = [&](uint32_t name, unsigned char info, uint16_t shndx, uint64_t value) {
        symbols.Word(name);
        if (wide) {
            symbols.bytes.push_back(info), symbols.bytes.push_back(0), symbols.Half(shndx);
            symbols.Address(value), symbols.Address(0);
        } else {
            symbols.Word(value), symbols.Word(0);
            symbols.bytes.push_back(info), symbols.bytes.push_back(0), symbols.Half(shndx);
        }
    };
    symbol(0, 0, 0, 0);
    symbol(0, SymInfo(STB_LOCAL, STT_SECTION), 1, 0);
    symbol(0, SymInfo(STB_LOCAL, STT_SECTION), 2, 0);
    symbol(1, SymInfo(STB_GLOBAL, STT_NOTYPE), SHN_ABS, 1);
    // Link 6 is .strtab. Info 3 is the index of the first global symbol: the null symbol and the
    // two section symbols come before it, and ELF wants all locals in front.
    add(39, SHT_SYMTAB, 0, symbols.bytes, 6, 3, 8, symsize);
    // The literal starts with a zero, so the length must be given: one zero, the eight characters
    // of __abox__ and one more zero make 10. The marker's name is at offset 1.
    const std::string strings("\0__abox__\0", 10);
    add(47, SHT_STRTAB, 0, Bytes(strings.begin(), strings.end()), 0, 0, 1, 0);
    add(55, SHT_STRTAB, 0, Bytes(names.begin(), names.end()), 0, 0, 1, 0);

    w.Align(8);
    const uint64_t shoff = w.bytes.size();
    for (const Section& s : sections) {
        // The fields follow the order of the ELF section header; the Address(0) between flags and
        // offset is sh_addr, which is 0 in a file that has not been placed.
        w.Word(s.name), w.Word(s.type), w.Address(s.flags), w.Address(0), w.Address(s.offset);
        w.Address(s.size), w.Word(s.link), w.Word(s.info), w.Address(s.align), w.Address(s.entsize);
    }
    FieldWriter h(ppc, wide);
    const uint8_t ident[EI_NIDENT] = {0x7F, 'E', 'L', 'F', (uint8_t)(wide ? ELFCLASS64 : ELFCLASS32),
                                      (uint8_t)(ppc ? ELFDATA2MSB : ELFDATA2LSB), EV_CURRENT};
    h.bytes.assign(ident, ident + EI_NIDENT);
    h.Half(ET_REL), h.Half(ppc ? EM_PPC : EM_X86_64), h.Word(EV_CURRENT);
    h.Address(0), h.Address(0), h.Address(shoff), h.Word(0);
    // The counts of program headers are 0. The last value, 7, is the index of .shstrtab and has to
    // follow any change in the order of sections.
    h.Half(ehsize), h.Half(0), h.Half(0), h.Half(shentsize), h.Half(sections.size()), h.Half(7);
    // The header fills exactly the bytes reserved at the start, 16 of ident plus 36 in ELF32 (52)
    // or 48 in ELF64 (64), so the sections behind it are untouched.
    std::copy(h.bytes.begin(), h.bytes.end(), w.bytes.begin());
    return w.bytes;
}

// Both kinds relocate in a buffer on any host, each formula writing its
// field in the file's byte order, as the machine's psABI defines it.
TEST(RelocateModule, BothMachinesFilesRelocateInABufferOnAnyHost) {
    // The address the module is relocated for. The bytes themselves lie in a buffer elsewhere, so
    // the code is only read here and not run.
    constexpr uint64_t kBase = 0x10000000;
    auto placed = [](const refhost::ModuleImage& image, const refhost::PlacedSection& range) {
        // Turns a place in the buffer into the address it would have at kBase, by its distance
        // from the start of the block. The expected values need this address, as the formulas do
        // not use the buffer's own.
        return kBase + (range.start - reinterpret_cast<uintptr_t>(image.block));
    };
    {
        SCOPED_TRACE("32-bit PowerPC");
        Bytes text(32, 0);
        FieldWriter code(true, false);
        code.bytes = text;
        code.PutAt(0, 0x48000001, 4);   // bl
        code.PutAt(4, 0x41820000, 4);   // beq
        code.PutAt(8, 0x3C600000, 4);   // lis r3,...@ha
        code.PutAt(12, 0x38630000, 4);  // addi r3,r3,...@l
        code.PutAt(16, 0x48000000, 4);  // b, far back
        // The 16-bit relocations point at offsets 10 and 14, the second halves of the big-endian
        // words at 8 and 12, where the immediate fields lie.
        const std::vector<MiniRelocation> relocations = {
            {true, 0, R_PPC_REL24, true, 28},
            {true, 4, R_PPC_REL14, true, 16},
            {true, 10, R_PPC_ADDR16_HA, false, 0x8010},
            {true, 14, R_PPC_ADDR16_LO, false, 0x8010},
            {true, 16, R_PPC_REL24, true, -0x100000},
            {true, 20, R_PPC_NONE, true, 0},
            {false, 0, R_PPC_ADDR32, true, 4},
            {false, 4, R_PPC_REL32, true, 0},
            {false, 8, R_PPC_ADDR16_HI, false, 0x8010},
        };
        // .rodata is filled with 0xEE so that a write beyond a relocation's field shows; the last
        // four bytes have no relocation and are checked to be unchanged.
        const Bytes file = MiniModule(true, code.bytes, Bytes(16, 0xEE), relocations);
        refhost::ModuleImage image;
        std::string error;
        ASSERT_TRUE(refhost::RelocateModule(file.data(), file.size(), kBase, &image, &error)) << error;
        const uint64_t text0 = placed(image, image.code), rodata0 = placed(image, image.constants);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(image.code.start);
        const uint8_t* r = reinterpret_cast<const uint8_t*>(image.constants.start);
        // If .rodata were at 0x10001000, value would be 0x10009010. The low half 0x9010 is
        // negative as a signed immediate, so the HA form rounds up to 0x1001 where the HI form
        // gives 0x1000: 0x10010000 - 0x6FF0 is the value again.
        const uint64_t value = rodata0 + 0x8010;
        EXPECT_EQ(code.GetAt(t + 0, 4), 0x48000001u | 28u);
        // A relative branch stores target minus place: .text + 16 less .text + 4 is 12. The opcode
        // and condition bits around the field must survive.
        EXPECT_EQ(code.GetAt(t + 4, 4), 0x41820000u | 12u);
        EXPECT_EQ(code.GetAt(t + 10, 2), ((value + 0x8000) >> 16) & 0xFFFF);
        EXPECT_EQ(code.GetAt(t + 14, 2), value & 0xFFFF);
        // The target is 0x100000 before .text and the place 16 bytes into it, so the distance is
        // -0x100010. Cut to the branch field it is 0x03EFFFF0, and the whole word becomes
        // 0x4BEFFFF0.
        EXPECT_EQ(code.GetAt(t + 16, 4), 0x48000000u | ((uint32_t)(-0x100000 - 16) & 0x03FFFFFCu));
        EXPECT_EQ(code.GetAt(t + 20, 4), 0u) << "R_PPC_NONE writes nothing";
        EXPECT_EQ(code.GetAt(r + 0, 4), text0 + 4);
        // The place is 4 bytes into .rodata. .text may lie below it, so the difference is reduced
        // to 32 bits before the comparison.
        EXPECT_EQ(code.GetAt(r + 4, 4), (uint32_t)(text0 - (rodata0 + 4)));
        EXPECT_EQ(code.GetAt(r + 8, 2), (value >> 16) & 0xFFFF);
        EXPECT_EQ(code.GetAt(r + 12, 4), 0xEEEEEEEEu);
        refhost::ReleaseModuleImage(&image);

        // A branch one word beyond its field's reach (0x8000 bytes on) is
        // refused, not cut.
        const Bytes far = MiniModule(true, code.bytes, Bytes(16, 0), {{true, 4, R_PPC_REL14, true, 0x8004}});
        // From place 4 to target 0x8004 the distance is 0x8000, while the signed 16-bit field,
        // with its two low bits zero, reaches 0x7FFC at most.
        EXPECT_FALSE(refhost::RelocateModule(far.data(), far.size(), kBase, &image, &error));
        EXPECT_NE(error.find("R_PPC_REL14 out of range"), std::string::npos) << error;
        // After a failure the image owns no block, so there is nothing to release on this path.
        EXPECT_EQ(image.block, nullptr);
    }
    {
        SCOPED_TRACE("x86-64");
        FieldWriter code(false, true);
        code.bytes.assign(32, 0x90);
        const std::vector<MiniRelocation> relocations = {
            {true, 1, R_X86_64_PC32, true, 28},
            {true, 6, R_X86_64_PLT32, true, -4},
            {false, 0, R_X86_64_64, true, 8},
            {false, 8, R_X86_64_PC32, false, 0},
        };
        const Bytes file = MiniModule(false, code.bytes, Bytes(16, 0), relocations);
        refhost::ModuleImage image;
        std::string error;
        ASSERT_TRUE(refhost::RelocateModule(file.data(), file.size(), kBase, &image, &error)) << error;
        const uint64_t text0 = placed(image, image.code);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(image.code.start);
        const uint8_t* r = reinterpret_cast<const uint8_t*>(image.constants.start);
        // PC-relative fields hold symbol + addend - place: 0 + 28 - 1 = 27. The fields at 1 and 6
        // are unaligned, so the relocation may not count on alignment.
        EXPECT_EQ(code.GetAt(t + 1, 4), 27u);
        // Addend -4 less place 6 gives -10, stored as a 32-bit two's complement number.
        EXPECT_EQ(code.GetAt(t + 6, 4), (uint32_t)-10);
        EXPECT_EQ(code.GetAt(r + 0, 8), text0 + 8);
        // Both symbol and place are in .rodata, so the section's address cancels out: 0 - 8 = -8.
        EXPECT_EQ(code.GetAt(r + 8, 4), (uint32_t)-8);
        refhost::ReleaseModuleImage(&image);
    }
    {
        SCOPED_TRACE("this build's module file");
        refhost::ModuleImage image;
        std::string error;
        // The real file goes through the same function as the small ones, for a base address at
        // which it is not placed; success is all that is asked.
        EXPECT_TRUE(refhost::RelocateModule(RealModule().data(), RealModule().size(), kBase, &image, &error))
            << error;
        refhost::ReleaseModuleImage(&image);
    }
    // There is no fixture and so no baseline here: the count must be zero, which also requires
    // that earlier tests in the same process have released their images.
    EXPECT_EQ(refhost::LiveModuleImages(), 0u);
}

}  // namespace
