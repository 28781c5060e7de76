// ELF reading with libelf: PT_LOAD segments and the symbol table.
#include <korvsim/elf.h>
#include <korvsim/machine.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace korvsim {

// Turns an AArch64 ELF file into an ElfImage and answers name and address queries on its symbols.
// readElf checks the header, copies the loadable segments, then feeds each usable symbol to
// SymbolTable::add. The table keeps two indexes that add fills together: byName_ owns the symbols,
// byAddress_ maps an address to a name. Address lookups go through both, so a name in byAddress_
// must be present in byName_.
void SymbolTable::add(Symbol s) {
  if (s.name.empty()) return;
  auto it = byName_.find(s.name);
  if (it != byName_.end()) {
    // Keep the first definition; a later image's duplicate does not hide it.
    return;
  }
  // The address index is filled first because the next statement moves s away.
  byAddress_.emplace(s.address, s.name);
  byName_.emplace(s.name, std::move(s));
}

std::optional<uint64_t> SymbolTable::find(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return std::nullopt;
  return it->second.address;
}

const Symbol* SymbolTable::get(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : &it->second;
}

// The symbol's size is not checked: an address far past the last symbol still resolves to it. Null
// means that no symbol lies at or below the address.
const Symbol* SymbolTable::nearest(uint64_t address) const {
  auto it = byAddress_.upper_bound(address);
  if (it == byAddress_.begin()) return nullptr;
  --it;
  // Among the symbols at the closest address at or below, prefer a function.
  uint64_t at = it->first;
  // With function f added before label d, both at 0x1000, a query for 0x1004 starts at d, steps
  // back to f and returns f. Once best is a function, earlier entries no longer replace it.
  const Symbol* best = &byName_.at(it->second);
  while (it != byAddress_.begin()) {
    --it;
    if (it->first != at) break;
    const Symbol& s = byName_.at(it->second);
    if (s.function && !best->function) best = &s;
  }
  return best;
}

std::vector<Symbol> SymbolTable::all() const {
  std::vector<Symbol> v;
  for (const auto& [a, n] : byAddress_) v.push_back(byName_.at(n));
  return v;
}

std::string SymbolTable::describe(uint64_t address) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(address));
  std::string out = buf;
  if (const Symbol* s = nearest(address)) {
    out += " <" + s->name;
    if (address != s->address) {
      std::snprintf(buf, sizeof buf, "+0x%llx",
                    static_cast<unsigned long long>(address - s->address));
      out += buf;
    }
    out += ">";
  }
  return out;
}

ElfImage readElf(const std::string& path) {
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) throw Error("libelf initialisation failed");
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw Error("cannot open ELF file '" + path + "': " + std::strerror(errno));
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  // Releases the handle and the descriptor before throwing, so checks made after the open must
  // leave through it.
  auto fail = [&](const std::string& what) {
    if (e) elf_end(e);
    ::close(fd);
    throw Error("ELF file '" + path + "': " + what);
  };
  if (!e || elf_kind(e) != ELF_K_ELF) fail("not an ELF file");
  GElf_Ehdr eh;
  if (!gelf_getehdr(e, &eh)) fail("no ELF header");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_machine != EM_AARCH64)
    fail("not a 64-bit AArch64 ELF");

  ElfImage img;
  img.path = path;
  img.entry = eh.e_entry;
  size_t nph = 0;
  elf_getphdrnum(e, &nph);
  size_t fileSize = 0;
  char* raw = elf_rawfile(e, &fileSize);
  bool haveCode = false;
  for (size_t i = 0; i < nph; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(e, static_cast<int>(i), &ph)) fail("bad program header");
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_offset + ph.p_filesz > fileSize) fail("segment outside the file");
    Segment s;
    s.address = ph.p_paddr;
    s.vaddr = ph.p_vaddr;
    s.memSize = ph.p_memsz;
    // Only the bytes in the file are copied. With p_filesz 0x100 and p_memsz 0x180, data holds
    // 0x100 bytes and Machine::load zeroes the other 0x80.
    s.data.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    s.executable = (ph.p_flags & PF_X) != 0;
    if (s.executable) {
      if (!haveCode) {
        img.codeBegin = s.vaddr;
        img.codeEnd = s.vaddr + s.memSize;
        haveCode = true;
      } else {
        // One range spans the executable segments, gaps included: [0x1000, 0x2000) and [0x5000,
        // 0x6000) give [0x1000, 0x6000), so inCode accepts 0x3000.
        img.codeBegin = std::min(img.codeBegin, s.vaddr);
        img.codeEnd = std::max(img.codeEnd, s.vaddr + s.memSize);
      }
    }
    img.segments.push_back(std::move(s));
  }

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    // An entry size of zero gives no symbols instead of a division by zero.
    size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; i < n; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      // An undefined symbol is a reference to another object and has no address here.
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(e, sh.sh_link, sym.st_name);
      if (!name || !*name || name[0] == '$') continue;  // mapping symbols $x / $d
      Symbol s;
      s.name = name;
      s.address = sym.st_value;
      s.size = sym.st_size;
      s.function = type == STT_FUNC;
      if (type == STT_TLS) continue;  // offsets, not addresses
      img.symbols.add(std::move(s));
    }
  }
  // Segment bytes and names were copied into img, so nothing in it points into libelf's memory.
  elf_end(e);
  ::close(fd);
  return img;
}

}  // namespace korvsim
