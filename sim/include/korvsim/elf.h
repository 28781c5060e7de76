// ELF images (read with libelf): loadable segments and the symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvsim {

struct Symbol {
  std::string name;
  uint64_t address = 0;
  uint64_t size = 0;
  bool function = false;  // STT_FUNC (otherwise an object, section-less label, TLS, ...)
};

class SymbolTable {
public:
  void add(Symbol s);
  // Address of a symbol by exact name.
  std::optional<uint64_t> find(std::string_view name) const;
  const Symbol* get(std::string_view name) const;
  // The symbol at or before `address` (prefers one whose [address, address + size) contains it);
  // nullptr when no symbol lies at or below the address.
  const Symbol* nearest(uint64_t address) const;
  // "0x10000234 <KorvUtility_Crc32+0x34>" (just the hex address when no symbol is near).
  std::string describe(uint64_t address) const;
  bool empty() const { return byName_.empty(); }
  // Every symbol, in address order.
  std::vector<Symbol> all() const;

private:
  std::unordered_map<std::string, Symbol> byName_;
  std::multimap<uint64_t, std::string> byAddress_;
};

struct Segment {
  uint64_t address = 0;          // physical load address (p_paddr)
  uint64_t vaddr = 0;            // p_vaddr
  uint64_t memSize = 0;          // bytes occupied in memory (file bytes, then zeros)
  std::vector<uint8_t> data;     // file bytes (p_filesz)
  bool executable = false;
};

struct ElfImage {
  std::string path;
  uint64_t entry = 0;
  std::vector<Segment> segments;
  SymbolTable symbols;
  // Lowest and highest+1 address of executable segments (the "loaded code").
  uint64_t codeBegin = 0, codeEnd = 0;
};

// Reads an AArch64 ELF64 file; throws korvsim::Error on any problem.
ElfImage readElf(const std::string& path);

}  // namespace korvsim
