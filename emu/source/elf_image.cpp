// SPDX-License-Identifier: Apache-2.0
#include "emu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "emu/memory_map.h"

namespace emu {

std::string hex32(std::uint32_t value)
{
    // The longest result is "0x", eight digits and the terminator, 11 bytes, so 16 are enough; the
    // value 0x1C gives 0x0000001c.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

// Two digits are the least width, not a limit: 5 gives 0x05, while a Thumb halfword such as 0xDE01
// still comes out whole as 0xde01.
std::string hexShort(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", value);
    return buf;
}

namespace {

// ARM ELF header flag: BE8 code (instructions little-endian).
constexpr std::uint32_t kEfArmBe8 = 0x00800000;

// Owns a file descriptor, so that a throw out of ElfImage::load closes it too. Copying is deleted
// because two owners would close the same number twice, and by the second time it could belong to
// another file.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        // A failed open is kept as a negative number and leaves nothing to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Lets a unique_ptr end the ELF descriptor on any way out of ElfImage::load.
struct ElfCloser {
    void operator()(Elf *e) const { elf_end(e); }
};

// Frames a problem as "image 'a.elf' is not an ELF file", so what must start with a verb. Being
// noreturn, it lets the checks below go on without a return or an else.
[[noreturn]] void fail(const std::string &path, const std::string &what)
{
    throw ImageError("image '" + path + "' " + what);
}

// Fills two indexes in one pass: byName holds one winner for a name, and functions is keyed by
// start address for ElfImage::describe. An image without a symbol table leaves both empty, which
// is no error.
void readSymbols(Elf *elf, const std::string &path, std::map<std::string, Symbol> &byName,
                 std::map<std::uint32_t, Symbol> &functions)
{
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        // An entry size of zero is skipped here because the count below divides by it.
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (data == nullptr) {
            fail(path, "has an unreadable symbol table");
        }
        std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; i++) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                fail(path, "has an unreadable symbol table");
            }
            // In a symbol table's header, sh_link is the index of the string table that st_name
            // points into.
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            int type = GELF_ST_TYPE(sym.st_info);
            // Untyped symbols are the linker's and the assembler's labels
            // (stack tops, section bounds); mapping symbols ($a, $t, $d)
            // are not names.
            bool label = type == STT_NOTYPE && sym.st_shndx != SHN_UNDEF;
            if (name == nullptr || *name == '\0' || *name == '$' ||
                (type != STT_FUNC && type != STT_OBJECT && !label)) {
                continue;
            }
            Symbol s;
            s.name = name;
            s.function = type == STT_FUNC;
            s.thumb = s.function && (sym.st_value & 1U) != 0;
            // On ARM, bit 0 of a function symbol's value marks Thumb code and is not part of the
            // address: 0x1235 becomes address 0x1234 with thumb set. Data keeps bit 0, since a
            // byte may lie at an odd address.
            s.address = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1U : ~0U);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            // A global definition wins over a local one of the same name,
            // and a function or object over a label.
            auto known = byName.find(s.name);
            bool typedBefore = known != byName.end() && known->second.typed;
            s.typed = !label;
            // The first symbol of a name is taken whatever its kind. A later one replaces it only
            // if it is global, and a global label only if the one held is a label too.
            if (known == byName.end() || (GELF_ST_BIND(sym.st_info) == STB_GLOBAL && (s.typed || !typedBefore))) {
                byName[s.name] = s;
            }
            // A function of size 0 covers no address, so describe could not match it. Of several
            // names for one address, the last read stays.
            if (s.function && s.size > 0) {
                functions[s.address] = s;
            }
        }
    }
}

}  // namespace

// Checks from the outside in: the file, the ELF kind, the class, the byte order, then the header's
// fields and the segments. A failed check throws ImageError, so the caller does not get a
// half-filled image.
ElfImage ElfImage::load(const std::string &path)
{
    // libelf wants its version agreed before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw ImageError("the ELF library cannot be initialised");
    }
    // Declared before elf, so destroyed after it: elf_end runs while the descriptor is still open.
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw ImageError("cannot open image '" + path + "': " + std::strerror(errno));
    }
    // A folder opens for reading, but only reading it fails: say so here
    // rather than let the ELF library call it "not an ELF file".
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw ImageError("cannot open image '" + path + "': " + std::strerror(EISDIR));
    }
    std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "is not an ELF file");
    }
    if (gelf_getclass(elf.get()) != ELFCLASS32) {
        fail(path, "is not a 32-bit ELF file");
    }
    std::size_t identSize = 0;
    const char *ident = elf_getident(elf.get(), &identSize);
    // The size is tested before the byte at EI_DATA is read.
    if (ident == nullptr || identSize <= EI_DATA || ident[EI_DATA] != ELFDATA2MSB) {
        fail(path, "is not a big-endian ELF file");
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(elf.get(), &ehdr) == nullptr) {
        fail(path, "has an unreadable ELF header");
    }
    if (ehdr.e_machine != EM_ARM) {
        fail(path, "is not an ARM image (ELF machine " + std::to_string(ehdr.e_machine) + ")");
    }
    if (ehdr.e_type != ET_EXEC) {
        fail(path, "is not an executable (ELF type " + std::to_string(ehdr.e_type) + ")");
    }
    if ((ehdr.e_flags & kEfArmBe8) != 0) {
        fail(path, "is a BE8 image (little-endian instructions); the board runs BE32 images (linked with -mbe32)");
    }

    ElfImage image;
    image.path_ = path;
    std::size_t fileSize = 0;
    // Segments are copied from the raw file without conversion, so big-endian words reach the
    // guest's memory in the byte order the file has.
    const char *raw = elf_rawfile(elf.get(), &fileSize);
    std::size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) {
        fail(path, "has unreadable program headers");
    }
    for (std::size_t i = 0; i < phnum; i++) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
            fail(path, "has unreadable program headers");
        }
        // A segment without file bytes, such as one of zeroed data, has nothing to copy;
        // GuestMemory::load clears RAM anyway.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        // Written as a subtraction because p_offset + p_filesz could wrap; the test before it
        // keeps the difference from going below zero. In a file of 1000 bytes, offset 900 with 200
        // bytes fails, as 200 is more than 100.
        if (raw == nullptr || ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) {
            fail(path, "is truncated (a segment extends past the end of the file)");
        }
        // The physical address counts, not the virtual one: data linked to run in RAM but stored
        // in flash goes to flash. A segment must fit wholly in one region, which GuestMemory::load
        // relies on when it picks the buffer.
        if (!inFlash(ph.p_paddr, ph.p_filesz) && !inRam(ph.p_paddr, ph.p_filesz)) {
            fail(path, "has a segment at " + hex32(static_cast<std::uint32_t>(ph.p_paddr)) + " (" +
                           std::to_string(ph.p_filesz) + " bytes) outside flash (" + hex32(kFlashBase) + ", " +
                           std::to_string(kFlashSize / 1024) + " KiB) and RAM (" + hex32(kRamBase) + ", " +
                           std::to_string(kRamSize / 1024) + " KiB)");
        }
        Segment seg;
        seg.address = static_cast<std::uint32_t>(ph.p_paddr);
        const auto *first = reinterpret_cast<const std::uint8_t *>(raw + ph.p_offset);
        // Copied, because raw belongs to elf, which ends with this function.
        seg.bytes.assign(first, first + ph.p_filesz);
        image.segments_.push_back(std::move(seg));
    }
    if (image.segments_.empty()) {
        fail(path, "has nothing to load");
    }
    readSymbols(elf.get(), path, image.symbols_, image.functions_);
    return image;
}

std::optional<Symbol> ElfImage::symbol(const std::string &name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// For a function main at 0x100 of size 0x20, address 0x100 gives "0x00000100 (main)", 0x10A gives
// "0x0000010a (main+0xa)", and 0x120, just past its end, gives the bare number.
std::string ElfImage::describe(std::uint32_t address) const
{
    std::string text = hex32(address);
    // The first function that starts after address; the one before it is the last that starts at
    // or below it. If this is already the beginning, no function can contain the address.
    auto it = functions_.upper_bound(address);
    if (it != functions_.begin()) {
        --it;
        const Symbol &f = it->second;
        if (address < f.address + f.size) {
            text += " (" + f.name;
            if (address != f.address) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "+0x%x", address - f.address);
                text += buf;
            }
            text += ")";
        }
    }
    return text;
}

}  // namespace emu
