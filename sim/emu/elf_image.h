// A chip image as its ELF file holds it: the bytes to load at their load
// (physical) addresses, and the symbol table, read without libelf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::emu {

struct Segment {
    uint32_t address;  // where the bytes go in the chip's memory (the load address)
    std::vector<uint8_t> bytes;
};

struct Symbol {
    uint32_t address;
    uint32_t size;
    bool function;
    std::string name;
};

class ElfImage {
public:
    // False with a message when the file is not a 32-bit little-endian ARM
    // executable.
    bool load(const std::string& path, std::string& error);

    const std::string& path() const { return path_; }
    const std::vector<Segment>& segments() const { return segments_; }
    // The value (and the size) of a symbol by name; false when there is none.
    bool symbol(const std::string& name, uint32_t& value, uint32_t* size = nullptr) const;
    // The function holding a code address ("" when none), for reports.
    std::string function_at(uint32_t address) const;

private:
    std::string path_;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;    // every named symbol
    std::vector<Symbol> functions_;  // function symbols, by address
};

}  // namespace sim::emu
