#include "refhost/elf_module.h"

#include <elf.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__powerpc__) && !defined(__powerpc64__)
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <vector>

namespace refhost {
namespace {

// How a relocation changes its place: the field it writes and the value
// that goes in. S is the symbol's placed address, A the addend, P the
// place's address.
enum class Formula {
    None,            // nothing: the psABIs' no-op relocation
    Absolute32,      // word = S + A
    Low16,           // half = (S + A) & 0xffff
    High16,          // half = (S + A) >> 16
    HighAdjusted16,  // half = (S + A + 0x8000) >> 16: pairs with a signed low half
    Branch24,        // instruction bits 6-29 = (S + A - P) >> 2, within +-32 MB
    Branch14,        // instruction bits 16-29 = (S + A - P) >> 2, within +-32 KB
    Relative32,      // word = S + A - P
    Absolute64,      // doubleword = S + A
    Relative32Signed,  // word = S + A - P, which must fit a signed 32-bit value
};

struct RelocationType {
    uint32_t type;
    const char* name;
    uint32_t width;  // bytes the relocation reads and writes at its place
    Formula formula;
};

unsigned SymbolType(unsigned char info) { return info & 0xF; }
unsigned SymbolBinding(unsigned char info) { return info >> 4; }

// The two kinds of module file the loader knows, each with its ELF
// records, byte order, machine and the relocations it applies: absolute and
// PC-relative addresses. Anything else (GOT, PLT, TLS, small-data,
// dynamic-linker relocations) asks for machinery the system's loader does
// not have. Any host can check and relocate either kind into a buffer;
// only its own kind it can also run.
struct Ppc32Elf {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Rela = Elf32_Rela;
    static constexpr unsigned char kClass = ELFCLASS32;
    static constexpr unsigned char kByteOrder = ELFDATA2MSB;
    static constexpr uint16_t kMachine = EM_PPC;
    static constexpr uint64_t kAddressMask = 0xFFFFFFFFu;
    static uint32_t SymbolOf(uint64_t info) { return (uint32_t)ELF32_R_SYM(info); }
    static uint32_t TypeOf(uint64_t info) { return (uint32_t)ELF32_R_TYPE(info); }
    static constexpr RelocationType kRelocationTypes[] = {
        {R_PPC_NONE, "R_PPC_NONE", 0, Formula::None},
        {R_PPC_ADDR32, "R_PPC_ADDR32", 4, Formula::Absolute32},
        {R_PPC_ADDR16_LO, "R_PPC_ADDR16_LO", 2, Formula::Low16},
        {R_PPC_ADDR16_HI, "R_PPC_ADDR16_HI", 2, Formula::High16},
        {R_PPC_ADDR16_HA, "R_PPC_ADDR16_HA", 2, Formula::HighAdjusted16},
        {R_PPC_REL24, "R_PPC_REL24", 4, Formula::Branch24},
        {R_PPC_REL14, "R_PPC_REL14", 4, Formula::Branch14},
        {R_PPC_REL32, "R_PPC_REL32", 4, Formula::Relative32},
    };
};

struct X86_64Elf {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Rela = Elf64_Rela;
    static constexpr unsigned char kClass = ELFCLASS64;
    static constexpr unsigned char kByteOrder = ELFDATA2LSB;
    static constexpr uint16_t kMachine = EM_X86_64;
    static constexpr uint64_t kAddressMask = ~(uint64_t)0;
    static uint32_t SymbolOf(uint64_t info) { return (uint32_t)ELF64_R_SYM(info); }
    static uint32_t TypeOf(uint64_t info) { return (uint32_t)ELF64_R_TYPE(info); }
    // A PLT32 call to a symbol defined in the same object needs no PLT: the
    // linker resolves it as a plain PC-relative call, and so does this
    // loader.
    static constexpr RelocationType kRelocationTypes[] = {
        {R_X86_64_NONE, "R_X86_64_NONE", 0, Formula::None},
        {R_X86_64_64, "R_X86_64_64", 8, Formula::Absolute64},
        {R_X86_64_PC32, "R_X86_64_PC32", 4, Formula::Relative32Signed},
        {R_X86_64_PLT32, "R_X86_64_PLT32", 4, Formula::Relative32Signed},
    };
};

// The kind of module file this build runs, if any.
#if defined(__powerpc__) && !defined(__powerpc64__)
#define YAFA_NATIVE_ELF Ppc32Elf
#elif defined(__x86_64__)
#define YAFA_NATIVE_ELF X86_64Elf
#endif

constexpr unsigned char kHostByteOrder =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

template <typename T>
void Reverse(T& value) {
    uint8_t bytes[sizeof value];
    memcpy(bytes, &value, sizeof value);
    std::reverse(bytes, bytes + sizeof value);
    memcpy(&value, bytes, sizeof value);
}

// Every multi-byte field of a record, turned to the other byte order.
template <typename H>
void ReverseHeader(H& h) {
    Reverse(h.e_type), Reverse(h.e_machine), Reverse(h.e_version), Reverse(h.e_entry);
    Reverse(h.e_phoff), Reverse(h.e_shoff), Reverse(h.e_flags), Reverse(h.e_ehsize);
    Reverse(h.e_phentsize), Reverse(h.e_phnum), Reverse(h.e_shentsize), Reverse(h.e_shnum);
    Reverse(h.e_shstrndx);
}
template <typename S>
void ReverseSection(S& s) {
    Reverse(s.sh_name), Reverse(s.sh_type), Reverse(s.sh_flags), Reverse(s.sh_addr);
    Reverse(s.sh_offset), Reverse(s.sh_size), Reverse(s.sh_link), Reverse(s.sh_info);
    Reverse(s.sh_addralign), Reverse(s.sh_entsize);
}
template <typename S>
void ReverseSymbol(S& s) {
    Reverse(s.st_name), Reverse(s.st_value), Reverse(s.st_size), Reverse(s.st_shndx);
}
template <typename R>
void ReverseRela(R& r) {
    Reverse(r.r_offset), Reverse(r.r_info), Reverse(r.r_addend);
}
void ReverseFields(Elf32_Ehdr& r) { ReverseHeader(r); }
void ReverseFields(Elf64_Ehdr& r) { ReverseHeader(r); }
void ReverseFields(Elf32_Shdr& r) { ReverseSection(r); }
void ReverseFields(Elf64_Shdr& r) { ReverseSection(r); }
void ReverseFields(Elf32_Sym& r) { ReverseSymbol(r); }
void ReverseFields(Elf64_Sym& r) { ReverseSymbol(r); }
void ReverseFields(Elf32_Rela& r) { ReverseRela(r); }
void ReverseFields(Elf64_Rela& r) { ReverseRela(r); }

// Raised by Place right after a successful mapping and lowered by ReleaseModuleImage. It is a
// plain counter without a lock, so calls that change it must not overlap.
size_t gLiveImages = 0;

// Every byte of a name that the loader looks at, counted (see
// NameBytesExamined). Names are never measured to their end: a check reads
// at most the few bytes that decide it, and a name is read out in full
// (up to kLongestShownName) only for the message of a refusal, so the work
// spent on names stays linear in the number of symbols and sections,
// however long the names and string tables are.
uint64_t gNameBytes = 0;

constexpr size_t kLongestShownName = 80;

// A string table of the file: `size` bytes from `start`.
struct StringTable {
    const char* start = nullptr;
    size_t size = 0;
};

// The first bytes of a name, up to and with its terminating zero, at most
// kHeadBytes of them: enough to tell every section name that the loader
// knows (".rodata" and its zero are 8 bytes, ".ctors." 7).
struct NameHead {
    static constexpr size_t kHeadBytes = 8;
    char bytes[kHeadBytes] = {};
    size_t count = 0;

    bool Is(const char* name) const {
        const size_t length = strlen(name);
        return length < count && memcmp(bytes, name, length + 1) == 0;
    }
    bool StartsWith(const char* prefix) const {
        const size_t length = strlen(prefix);
        return length <= count && memcmp(bytes, prefix, length) == 0;
    }
};

NameHead HeadOf(const StringTable& table, uint64_t offset) {
    NameHead head;
    if (table.start == nullptr || offset >= table.size) return head;
    const char* name = table.start + offset;
    const size_t room = table.size - (size_t)offset;
    while (head.count < NameHead::kHeadBytes && head.count < room) {
        ++gNameBytes;
        const char c = name[head.count];
        head.bytes[head.count++] = c;
        if (c == '\0') break;
    }
    return head;
}

// Whether the name at `offset` is `expected`, reading at most
// strlen(expected) + 1 bytes of it.
bool NameIs(const StringTable& table, uint64_t offset, const char* expected) {
    if (table.start == nullptr || offset >= table.size) return false;
    const char* name = table.start + offset;
    const size_t room = table.size - (size_t)offset;
    for (size_t i = 0;; ++i) {
        if (i == room) return false;
        ++gNameBytes;
        if (name[i] != expected[i]) return false;
        if (expected[i] == '\0') return true;
    }
}

// A name as it may appear in a one-line message, for refusals only:
// control and non-ASCII bytes shown as '?', a long name cut after
// kLongestShownName bytes, and one that runs into the end of its table
// said to be so. Reads at most kLongestShownName + 1 bytes.
std::string ShownName(const StringTable& table, uint64_t offset) {
    if (table.start == nullptr || offset >= table.size) return "(name outside its string table)";
    const char* name = table.start + offset;
    const size_t room = table.size - (size_t)offset;
    std::string out;
    for (size_t i = 0;; ++i) {
        if (i == room) return "(name not terminated in its string table)";
        ++gNameBytes;
        const unsigned char c = (unsigned char)name[i];
        if (c == 0) break;
        if (i == kLongestShownName) {
            out += "...";
            break;
        }
        out += (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    }
    return out;
}

// Whether [offset, offset + length) lies inside [0, limit), without overflow.
bool RangeInside(uint64_t offset, uint64_t length, uint64_t limit) {
    // Comparing with limit - offset avoids the sum, which could wrap. With limit 10, offset 8 and
    // length 4, the test is 4 <= 2 and fails; the first condition keeps the subtraction from going
    // below zero. An empty range at the limit itself passes.
    return offset <= limit && length <= limit - offset;
}

template <typename Elf>
struct Loader {
    using Ehdr = typename Elf::Ehdr;
    using Shdr = typename Elf::Shdr;
    using Sym = typename Elf::Sym;
    using Rela = typename Elf::Rela;
    static constexpr bool kReversed = Elf::kByteOrder != kHostByteOrder;

    const uint8_t* file;
    size_t size;
    std::string* error;
    // Where the formulas take the block to lie: its own address when the
    // module is to run here, any address when it is only relocated.
    bool runsHere = true;
    uint64_t base = 0;

    Ehdr header{};
    std::vector<Shdr> sections{};
    StringTable sectionNames{};             // the section-name string table
    std::vector<uint64_t> offsetInBlock{};  // of each placed section
    std::vector<uint8_t> placed{};          // whether each section is placed
    uint8_t* block = nullptr;
    const Shdr* symbolTable = nullptr;
    // Kept beside the pointer so that Relocate can compare it with the sh_link of a relocation
    // section.
    size_t symbolTableIndex = 0;

    template <typename T>
    static T LoadRecord(const uint8_t* at) {
        T record;
        memcpy(&record, at, sizeof record);
        if (kReversed) ReverseFields(record);
        return record;
    }
    // The fields at a relocation's place, in the file's byte order.
    template <typename T>
    static T LoadField(const uint8_t* at) {
        T value;
        memcpy(&value, at, sizeof value);
        if (kReversed) Reverse(value);
        return value;
    }
    template <typename T>
    static void StoreField(uint8_t* at, T value) {
        if (kReversed) Reverse(value);
        memcpy(at, &value, sizeof value);
    }

    static const RelocationType* FindRelocationType(uint32_t type) {
        for (const RelocationType& known : Elf::kRelocationTypes)
            if (known.type == type) return &known;
        return nullptr;
    }

    // Returns false so that a check can report and leave in one statement. A null error pointer
    // drops the text but not the failure.
    bool Fail(const std::string& why) {
        if (error) *error = why;
        return false;
    }

    StringTable TableOf(const Shdr& s) const {
        return StringTable{reinterpret_cast<const char*>(file + s.sh_offset), (size_t)s.sh_size};
    }

    // For messages only.
    std::string SectionName(size_t index) const {
        return ShownName(sectionNames, sections[index].sh_name);
    }


    bool ReadHeader() {
        if (size < sizeof(Ehdr) || memcmp(file, ELFMAG, SELFMAG) != 0)
            return Fail("not an ELF file");
        header = LoadRecord<Ehdr>(file);
        if (header.e_ident[EI_CLASS] != Elf::kClass || header.e_ident[EI_DATA] != Elf::kByteOrder ||
            header.e_machine != Elf::kMachine || header.e_ident[EI_VERSION] != EV_CURRENT)
            return Fail("not an object of this machine (ELF class, byte order or machine differ)");
        if (header.e_version != EV_CURRENT)
            return Fail("ELF version " + std::to_string(header.e_version) + " (only 1 is current)");
        if (header.e_type != ET_REL)
            return Fail("not a relocatable object (ELF type " + std::to_string(header.e_type) +
                        "; a module is placed and relocated, never linked at load time)");
        if (header.e_ehsize != sizeof(Ehdr))
            return Fail("ELF header size " + std::to_string(header.e_ehsize) + " (this class has " +
                        std::to_string(sizeof(Ehdr)) + ")");
        // With more than 0xff00 sections, or a name table at an index that
        // high, the numbers move into section 0; no module needs that.
        if (header.e_shstrndx == SHN_XINDEX || (header.e_shnum == 0 && header.e_shoff != 0))
            return Fail("extended section numbering is not supported");
        if (header.e_shentsize != sizeof(Shdr)) return Fail("section header size is wrong");
        if (header.e_shnum == 0 || header.e_shnum >= SHN_LORESERVE)
            return Fail("section count out of range");
        if (!RangeInside(header.e_shoff, (uint64_t)header.e_shnum * sizeof(Shdr), size))
            return Fail("section table lies outside the file");
        if (header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
            return Fail("section-name table index out of range");
        return true;
    }

    bool ReadSections() {
        sections.resize(header.e_shnum);
        for (size_t i = 0; i < sections.size(); ++i)
            sections[i] = LoadRecord<Shdr>(file + header.e_shoff + i * sizeof(Shdr));
        for (size_t i = 1; i < sections.size(); ++i) {
            const Shdr& s = sections[i];
            if (s.sh_type != SHT_NOBITS && !RangeInside(s.sh_offset, s.sh_size, size))
                return Fail("section " + std::to_string(i) + " lies outside the file");
        }
        const Shdr& names = sections[header.e_shstrndx];
        if (names.sh_type != SHT_STRTAB) return Fail("section-name table is not a string table");
        sectionNames = TableOf(names);

        for (size_t i = 1; i < sections.size(); ++i) {
            const Shdr& s = sections[i];
            const NameHead name = HeadOf(sectionNames, s.sh_name);
            if (s.sh_type == SHT_INIT_ARRAY || s.sh_type == SHT_FINI_ARRAY ||
                s.sh_type == SHT_PREINIT_ARRAY || name.Is(".ctors") || name.Is(".dtors") ||
                name.StartsWith(".ctors.") || name.StartsWith(".dtors.") || name.Is(".init") ||
                name.Is(".fini"))
                return Fail("constructor or destructor section " + SectionName(i) +
                            " (the system's loader runs no module code)");
            if ((s.sh_flags & SHF_TLS) != 0)
                return Fail("thread-local storage (section " + SectionName(i) + ")");
            if (s.sh_type == SHT_REL)
                return Fail("REL relocations in section " + SectionName(i) + " (this machine uses RELA)");
            if (s.sh_type == SHT_DYNAMIC || s.sh_type == SHT_DYNSYM)
                return Fail("dynamic-linking section " + SectionName(i));
            if (s.sh_type == SHT_SYMTAB_SHNDX)
                return Fail("extended section numbering is not supported (section " + SectionName(i) + ")");
            if ((s.sh_flags & SHF_ALLOC) != 0) {
                // The module file has its allocated sections merged into
                // these four (plugin/module.ld); anything else is refused.
                if (!name.Is(".text") && !name.Is(".rodata") && !name.Is(".data") && !name.Is(".bss"))
                    return Fail("allocated section " + SectionName(i) +
                                " besides .text, .rodata, .data and .bss");
                if ((s.sh_flags & SHF_WRITE) != 0 && (s.sh_flags & SHF_EXECINSTR) != 0)
                    return Fail("section " + SectionName(i) + " is both writable and executable");
                if (s.sh_type == SHT_NOBITS && (s.sh_flags & SHF_EXECINSTR) != 0)
                    return Fail("zero-filled section " + SectionName(i) + " is marked executable");
                const uint64_t align = s.sh_addralign;
                const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
                if ((align & (align - 1)) != 0)
                    return Fail("section " + SectionName(i) + " has alignment " + std::to_string(align) +
                                ", not a power of two");
                if (align > page)
                    return Fail("section " + SectionName(i) + " has alignment " + std::to_string(align) +
                                ", more than the page size " + std::to_string(page));
            }
            if (s.sh_type == SHT_SYMTAB) {
                if (symbolTable != nullptr) return Fail("more than one symbol table");
                if (s.sh_entsize != sizeof(Sym) || s.sh_size % sizeof(Sym) != 0)
                    return Fail("symbol table entry size is wrong");
                if (s.sh_link == 0 || s.sh_link >= sections.size() ||
                    sections[s.sh_link].sh_type != SHT_STRTAB)
                    return Fail("symbol table has no string table");
                symbolTable = &sections[i];
                symbolTableIndex = i;
            }
            if (s.sh_type == SHT_RELA && (s.sh_entsize != sizeof(Rela) || s.sh_size % sizeof(Rela) != 0))
                return Fail("relocation entry size is wrong in " + SectionName(i));
        }
        return CheckNoOverlaps();
    }

    // No two pieces of the file share a byte: the ELF header, the section
    // table and every section with contents. Sorted by start, each must end
    // before the next begins.
    bool CheckNoOverlaps() {
        struct Piece {
            uint64_t start, end;
            size_t section;  // 0: the ELF header; sections.size(): the section table
        };
        std::vector<Piece> pieces;
        pieces.push_back({0, sizeof(Ehdr), 0});
        pieces.push_back({header.e_shoff, header.e_shoff + (uint64_t)header.e_shnum * sizeof(Shdr),
                          sections.size()});
        for (size_t i = 1; i < sections.size(); ++i) {
            const Shdr& s = sections[i];
            if (s.sh_type != SHT_NOBITS && s.sh_size != 0)
                pieces.push_back({s.sh_offset, s.sh_offset + s.sh_size, i});
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const Piece& a, const Piece& b) { return a.start < b.start; });
        auto label = [this](size_t section) {
            if (section == 0) return std::string("the ELF header");
            if (section == sections.size()) return std::string("the section table");
            return "section " + SectionName(section);
        };
        for (size_t k = 1; k < pieces.size(); ++k)
            if (pieces[k].start < pieces[k - 1].end)
                return Fail(label(pieces[k - 1].section) + " and " + label(pieces[k].section) +
                            " overlap in the file");
        return true;
    }

    // A symbol as a message names it: its index in the symbol table, its
    // name (or, for a section's symbol, which has none, that section).
    std::string SymbolLabel(size_t index, const Sym& sym) const {
        std::string label = "symbol " + std::to_string(index) + " of " + SectionName(symbolTableIndex);
        const StringTable strings = TableOf(sections[symbolTable->sh_link]);
        const bool inSection = sym.st_shndx != SHN_UNDEF && sym.st_shndx < sections.size();
        if (sym.st_name != 0) {
            const std::string name = ShownName(strings, sym.st_name);
            label += name[0] == '(' ? " " + name : " \"" + name + "\"";
            if (inSection) label += " in section " + SectionName(sym.st_shndx);
        } else if (SymbolType(sym.st_info) == STT_SECTION) {
            label += inSection ? " (the symbol of section " + SectionName(sym.st_shndx) + ")"
                               : " (a section's symbol without its section)";
        } else {
            label += " (no name)";
        }
        return label;
    }

    // Every symbol must be defined inside the module, and the one global
    // symbol must be the marker __abox__ = 1 that makes it a native module.
    bool CheckSymbols() {
        if (symbolTable == nullptr) return Fail("no symbol table");
        const StringTable strings = TableOf(sections[symbolTable->sh_link]);
        const size_t count = (size_t)(symbolTable->sh_size / sizeof(Sym));
        bool marker = false;
        for (size_t i = 1; i < count; ++i) {
            const Sym sym = LoadRecord<Sym>(file + symbolTable->sh_offset + i * sizeof(Sym));
            if (sym.st_shndx == SHN_UNDEF) return Fail("undefined " + SymbolLabel(i, sym));
            if (sym.st_shndx == SHN_COMMON) return Fail("common " + SymbolLabel(i, sym));
            if (sym.st_shndx == SHN_XINDEX)
                return Fail("extended section numbering is not supported (" + SymbolLabel(i, sym) + ")");
            if (SymbolType(sym.st_info) == STT_TLS) return Fail("thread-local storage (" + SymbolLabel(i, sym) + ")");
            if (SymbolBinding(sym.st_info) != STB_LOCAL) {
                if (!NameIs(strings, sym.st_name, "__abox__"))
                    return Fail("global " + SymbolLabel(i, sym) + " (a module exports only __abox__)");
                if (SymbolBinding(sym.st_info) != STB_GLOBAL)
                    return Fail("__abox__ is bound as " + std::to_string(SymbolBinding(sym.st_info)) +
                                ", not GLOBAL (a weak marker could be overridden)");
                if (sym.st_shndx != SHN_ABS || sym.st_value != 1)
                    return Fail("__abox__ is not the absolute value 1");
                marker = true;
            }
        }
        if (!marker) return Fail("no __abox__ marker: not a native module");
        return true;
    }

    // Code, then read-only data, then writable data, each from a fresh page
    // so that each gets its own protection.
    static int GroupOf(const Shdr& s) {
        // The execute flag is tested first, so a section marked both writable and executable goes
        // with the code and is no longer writable once Protect has run.
        if ((s.sh_flags & SHF_EXECINSTR) != 0) return 0;
        if ((s.sh_flags & SHF_WRITE) == 0) return 1;
        return 2;
    }

    bool Place(ModuleImage* image) {
        const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
        std::vector<uint64_t> offsets(sections.size(), 0);
        uint64_t groupStart[3] = {0, 0, 0}, groupEnd[3] = {0, 0, 0};
        uint64_t end = 0;
        for (int group = 0; group < 3; ++group) {
            end = (end + page - 1) / page * page;
            groupStart[group] = end;
            for (size_t i = 1; i < sections.size(); ++i) {
                const Shdr& s = sections[i];
                if ((s.sh_flags & SHF_ALLOC) == 0 || GroupOf(s) != group) continue;
                const uint64_t align = s.sh_addralign > 1 ? s.sh_addralign : 1;
                end = (end + align - 1) / align * align;
                if (s.sh_size > kMaxModuleImageBytes || end + s.sh_size > kMaxModuleImageBytes)
                    return Fail("module too large to place");
                offsets[i] = end;
                end += s.sh_size;
            }
            groupEnd[group] = end;
        }
        const size_t blockSize = (size_t)((end + page - 1) / page * page);
        if (blockSize == 0 || groupEnd[0] == groupStart[0]) return Fail("module has no code");

        if (!runsHere && (base > Elf::kAddressMask || blockSize > Elf::kAddressMask - base))
            return Fail("module too large to place at the address asked for");
        void* mapped = mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return Fail("cannot map " + std::to_string(blockSize) + " bytes");
        ++gLiveImages;
        block = static_cast<uint8_t*>(mapped);
        if (runsHere) base = reinterpret_cast<uintptr_t>(block);
        image->block = block;
        image->blockSize = blockSize;
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        PlacedSection* ranges[3] = {&image->code, &image->constants, &image->data};
        for (int group = 0; group < 3; ++group)
            *ranges[group] = PlacedSection{start + (uintptr_t)groupStart[group],
                                           (uintptr_t)(groupEnd[group] - groupStart[group])};

        offsetInBlock = offsets;
        placed.assign(sections.size(), 0);
        for (size_t i = 1; i < sections.size(); ++i) {
            const Shdr& s = sections[i];
            if ((s.sh_flags & SHF_ALLOC) == 0) continue;
            placed[i] = 1;
            // A fresh anonymous mapping is zero, which is what .bss needs.
            if (s.sh_type != SHT_NOBITS && s.sh_size != 0)
                memcpy(block + offsets[i], file + s.sh_offset, (size_t)s.sh_size);
        }
        return true;
    }

    bool Relocate() {
        const size_t symbolCount = (size_t)(symbolTable->sh_size / sizeof(Sym));
        for (size_t r = 1; r < sections.size(); ++r) {
            const Shdr& relocations = sections[r];
            if (relocations.sh_type != SHT_RELA) continue;
            if (relocations.sh_info == 0 || relocations.sh_info >= sections.size())
                return Fail("relocation section " + SectionName(r) + " has no target section");
            const Shdr& target = sections[relocations.sh_info];
            // The module file keeps nothing unloaded that has relocations
            // (its debugging data is discarded): relocations aimed at a
            // section that is not placed are a damaged file, whose real
            // target would be left unrelocated.
            if ((target.sh_flags & SHF_ALLOC) == 0)
                return Fail("relocation section " + SectionName(r) + " applies to " +
                            SectionName(relocations.sh_info) + ", which is not loaded");
            if (relocations.sh_link != symbolTableIndex)
                return Fail("relocation section " + SectionName(r) + " uses another symbol table");
            if (target.sh_type == SHT_NOBITS)
                return Fail("relocations in the zero-filled section " + SectionName(relocations.sh_info));
            const size_t count = (size_t)(relocations.sh_size / sizeof(Rela));
            for (size_t k = 0; k < count; ++k) {
                const Rela rela = LoadRecord<Rela>(file + relocations.sh_offset + k * sizeof(Rela));
                const RelocationType* kind = FindRelocationType(Elf::TypeOf(rela.r_info));
                if (kind == nullptr)
                    return Fail("relocation type " + std::to_string(Elf::TypeOf(rela.r_info)) + " in " +
                                SectionName(r) + " is not one this loader knows");
                if (kind->formula == Formula::None) continue;
                if (!RangeInside(rela.r_offset, kind->width, target.sh_size))
                    return Fail("relocation outside its section in " + SectionName(r));
                const uint32_t symbolIndex = Elf::SymbolOf(rela.r_info);
                if (symbolIndex >= symbolCount)
                    return Fail("relocation symbol index out of range in " + SectionName(r));
                uint64_t symbolValue = 0;
                if (symbolIndex != 0) {
                    const Sym sym =
                        LoadRecord<Sym>(file + symbolTable->sh_offset + symbolIndex * sizeof(Sym));
                    if (sym.st_shndx == SHN_ABS) {
                        symbolValue = sym.st_value;
                    } else if (sym.st_shndx >= sections.size() || placed[sym.st_shndx] == 0 ||
                               sym.st_value > sections[sym.st_shndx].sh_size) {
                        return Fail("relocation in " + SectionName(r) + " against " +
                                    SymbolLabel(symbolIndex, sym) + ", which is not in a placed section");
                    } else {
                        symbolValue = base + offsetInBlock[sym.st_shndx] + sym.st_value;
                    }
                }
                const uint64_t placeOffset = offsetInBlock[relocations.sh_info] + rela.r_offset;
                if (!Apply(*kind, block + placeOffset, base + placeOffset,
                           symbolValue + (uint64_t)(int64_t)rela.r_addend))
                    return Fail(std::string(kind->name) + " out of range in " + SectionName(r));
            }
        }
        return true;
    }

    // `value` is S + A, `at` is P; `place` is where P lies in the block.
    // Addresses are of the file's machine: a 32-bit one computes modulo
    // 2^32, as its processor does. False when the result does not fit its
    // field.
    static bool Apply(const RelocationType& kind, uint8_t* place, uint64_t at, uint64_t value) {
        value &= Elf::kAddressMask;
        const int64_t distance = Elf::kAddressMask == 0xFFFFFFFFu
                                     ? (int64_t)(int32_t)(uint32_t)(value - at)
                                     : (int64_t)(value - at);
        uint32_t word;
        switch (kind.formula) {
        case Formula::None:
            return true;
        case Formula::Absolute32:
            StoreField<uint32_t>(place, (uint32_t)value);
            return true;
        case Formula::Low16:
            StoreField<uint16_t>(place, (uint16_t)value);
            return true;
        case Formula::High16:
            StoreField<uint16_t>(place, (uint16_t)(value >> 16));
            return true;
        case Formula::HighAdjusted16:
            StoreField<uint16_t>(place, (uint16_t)((value + 0x8000) >> 16));
            return true;
        case Formula::Branch24:
            if (distance < -0x2000000 || distance >= 0x2000000 || (distance & 3) != 0) return false;
            word = LoadField<uint32_t>(place);
            StoreField<uint32_t>(place, (word & ~0x03FFFFFCu) | ((uint32_t)distance & 0x03FFFFFCu));
            return true;
        case Formula::Branch14:
            if (distance < -0x8000 || distance >= 0x8000 || (distance & 3) != 0) return false;
            word = LoadField<uint32_t>(place);
            StoreField<uint32_t>(place, (word & ~0xFFFCu) | ((uint32_t)distance & 0xFFFCu));
            return true;
        case Formula::Relative32:
            StoreField<uint32_t>(place, (uint32_t)distance);
            return true;
        case Formula::Absolute64:
            StoreField<uint64_t>(place, value);
            return true;
        case Formula::Relative32Signed:
            if (distance < INT32_MIN || distance > INT32_MAX) return false;
            StoreField<uint32_t>(place, (uint32_t)(int32_t)distance);
            return true;
        }
        return false;
    }

    bool Protect(const ModuleImage& image) {
        const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
        auto protect = [&](const PlacedSection& range, int flags) {
            if (range.size == 0) return true;
            const uintptr_t length = (uintptr_t)((range.size + page - 1) / page * page);
            return mprotect(reinterpret_cast<void*>(range.start), length, flags) == 0;
        };
        if (!protect(image.code, PROT_READ | PROT_EXEC) || !protect(image.constants, PROT_READ))
            return Fail("cannot protect the placed module");
        FlushInstructionCache(image.code.start, image.code.size);
        return true;
    }
};

#if defined(__powerpc__) && !defined(__powerpc64__)
// A cache-line size from the auxiliary vector: a power of two of at least
// 16 bytes, or 32 when the kernel gives none that is.
uintptr_t CacheLineSize(unsigned long type) {
    const unsigned long size = getauxval(type);
    return size >= 16 && (size & (size - 1)) == 0 ? (uintptr_t)size : 32;
}
#endif

}  // namespace

void FlushInstructionCache(uintptr_t start, size_t length) {
    if (length == 0) return;
#if defined(__powerpc__) && !defined(__powerpc64__)
    static const uintptr_t dataLine = CacheLineSize(AT_DCACHEBSIZE);
    static const uintptr_t instructionLine = CacheLineSize(AT_ICACHEBSIZE);
    const uintptr_t last = start + (length - 1);
    // Counted in lines from the first to the last, so that a range that
    // ends at the top of the address space does not wrap.
    for (uintptr_t line = start & ~(dataLine - 1), n = (last - line) / dataLine + 1; n != 0;
         --n, line += dataLine)
        __asm__ volatile("dcbst 0,%0" : : "r"(line) : "memory");
    __asm__ volatile("sync" : : : "memory");
    for (uintptr_t line = start & ~(instructionLine - 1), n = (last - line) / instructionLine + 1;
         n != 0; --n, line += instructionLine)
        __asm__ volatile("icbi 0,%0" : : "r"(line) : "memory");
    __asm__ volatile("sync\n\tisync" : : : "memory");
#else
    __builtin___clear_cache(reinterpret_cast<char*>(start), reinterpret_cast<char*>(start + length));
#endif
}

namespace {

template <typename Elf>
bool Load(const uint8_t* file, size_t size, bool runsHere, uint64_t base, ModuleImage* image,
          std::string* error) {
    *image = ModuleImage{};
    Loader<Elf> loader{file, size, error, runsHere, base};
    if (!loader.ReadHeader() || !loader.ReadSections() || !loader.CheckSymbols()) return false;
    if (!loader.Place(image)) return false;
    if (!loader.Relocate() || (runsHere && !loader.Protect(*image))) {
        ReleaseModuleImage(image);
        return false;
    }
    return true;
}

}  // namespace

bool PlaceModule(const uint8_t* file, size_t size, ModuleImage* image, std::string* error) {
#ifdef YAFA_NATIVE_ELF
    return Load<YAFA_NATIVE_ELF>(file, size, true, 0, image, error);
#else
    (void)file, (void)size;
    *image = ModuleImage{};
    if (error) *error = "no module file runs on this machine";
    return false;
#endif
}

bool RelocateModule(const uint8_t* file, size_t size, uint64_t base, ModuleImage* image,
                    std::string* error) {
    // The class byte picks the kind; the header check refuses whatever
    // else differs from it.
    if (size > EI_CLASS && file[EI_CLASS] == ELFCLASS64)
        return Load<X86_64Elf>(file, size, false, base, image, error);
    return Load<Ppc32Elf>(file, size, false, base, image, error);
}

// Clearing the image afterwards makes a second call harmless: it finds a null block, unmaps
// nothing and leaves the count alone. Pointers into the module are invalid after this.
void ReleaseModuleImage(ModuleImage* image) {
    if (image->block != nullptr) {
        munmap(image->block, image->blockSize);
        --gLiveImages;
    }
    *image = ModuleImage{};
}

size_t LiveModuleImages() { return gLiveImages; }

uint64_t NameBytesExamined() { return gNameBytes; }

}  // namespace refhost
