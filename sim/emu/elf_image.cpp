/*
 * Reads a whole ELF file into memory, checks that its header is a 32-bit little-endian ARM
 * executable, then keeps a copy of each loadable segment that has file contents, placed at its
 * physical address, and collects every named entry of the symbol tables. Function symbols also go
 * to a second list sorted by address: function_at searches that list by bisection, while symbol()
 * scans all symbols in order and returns the first with the name. Each header, section and symbol
 * is read through read_at, which refuses any read that would pass the end of the buffer.
 */
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::emu {

namespace {

template <typename T>
bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T& out)
{
    // Testing offset first keeps size - offset from wrapping. For example, a 100-byte file, offset
    // 96 and a 52-byte Elf32_Ehdr gives 52 > 4, so the read fails.
    if (offset > file.size() || sizeof(T) > file.size() - offset) {
        return false;
    }
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

}  // namespace

bool ElfImage::load(const std::string& path, std::string& error)
{
    path_ = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "'";
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh{};
    if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM ||
        eh.e_type != ET_EXEC) {
        error = "'" + path + "' is not a 32-bit ARM executable";
        return false;
    }

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph{};
        // The sum is taken in 64 bits so that a large e_phoff plus i * e_phentsize cannot wrap
        // back into the file.
        if (!read_at(file, uint64_t{eh.e_phoff} + uint64_t{i} * eh.e_phentsize, ph)) {
            error = "'" + path + "': program header out of the file";
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;  // sections without contents (.bss, the stack) are the start-up code's to clear
        }
        if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) {
            error = "'" + path + "': segment out of the file";
            return false;
        }
        Segment s;
        // p_paddr, not p_vaddr: initialised data is placed where its initial bytes live (in
        // flash), and start-up code copies it onward.
        s.address = ph.p_paddr;
        s.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        segments_.push_back(std::move(s));
    }

    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr sh{};
        if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{i} * eh.e_shentsize, sh) || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf32_Shdr strtab{};
        // sh_link of a symbol table is the index of the section holding its names.
        if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{sh.sh_link} * eh.e_shentsize, strtab)) {
            continue;
        }
        // A zero entry size gives no symbols rather than a division by zero.
        const uint32_t count = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
        for (uint32_t k = 0; k < count; ++k) {
            Elf32_Sym sym{};
            // Name offset 0 is the unnamed symbol; the offset must also fall inside the string
            // table and inside the file.
            if (!read_at(file, uint64_t{sh.sh_offset} + uint64_t{k} * sh.sh_entsize, sym) || sym.st_name == 0 ||
                sym.st_name >= strtab.sh_size || uint64_t{strtab.sh_offset} + sym.st_name >= file.size()) {
                continue;
            }
            const char* name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + sym.st_name);
            // Bounds strnlen so that a name with no terminating zero stops at the end of the file.
            const size_t room = file.size() - (strtab.sh_offset + sym.st_name);
            Symbol s{sym.st_value, sym.st_size, ELF32_ST_TYPE(sym.st_info) == STT_FUNC,
                     std::string(name, strnlen(name, room))};
            if (s.function) {
                // s is changed before both pushes, so symbol() also returns the cleared, even
                // address for functions.
                s.address &= ~1u;  // the Thumb bit
                functions_.push_back(s);
            }
            symbols_.push_back(std::move(s));
        }
    }
    std::sort(functions_.begin(), functions_.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    return true;
}

bool ElfImage::symbol(const std::string& name, uint32_t& value, uint32_t* size) const
{
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            value = s.address;
            if (size != nullptr) {
                *size = s.size;
            }
            return true;
        }
    }
    return false;
}

std::string ElfImage::function_at(uint32_t address) const
{
    // upper_bound gives the first function starting above the address; the one before it is the
    // last function starting at or below it.
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions_.begin()) {
        return "";
    }
    --it;
    // A zero size counts as 1, so such a symbol matches only its own address. With a function at
    // 0x08000100 of size 0x20: address 0x08000118 gives 0x18 < 0x20 and returns the name, while
    // 0x08000120 returns "".
    if (address - it->address < std::max<uint32_t>(it->size, 1)) {
        return it->name;
    }
    return "";
}

}  // namespace sim::emu
