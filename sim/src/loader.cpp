// ELF images on the machine: loading into RAM, the merged symbol table, the loaded code range.
#include "machine_impl.h"

namespace korvsim {

bool Machine::Impl::inCode(uint64_t addr) const {
  for (const auto& img : images)
    if (addr >= img.codeBegin && addr < img.codeEnd) return true;
  return false;
}

void Machine::Impl::flushCode(uint64_t begin, uint64_t end) {
  for (auto& c : cores) uc_ctl_remove_cache(c->uc, begin, end);
}

// ---- Machine: images and symbols ----
const ElfImage& MachineImages::load(const std::string& path) {
  ElfImage img = readElf(path);
  for (const auto& s : img.segments) {
    uint8_t* p = impl_->ramPtr(s.address, s.memSize);
    if (!p)
      throw Error("ELF '" + path + "': segment at " + hex(s.address, 8, HexCase::Lower) + " is not in RAM");
    std::memcpy(p, s.data.data(), s.data.size());
    std::memset(p + s.data.size(), 0, s.memSize - s.data.size());
    impl_->hostWrote(s.address, s.memSize);
    impl_->flushCode(s.address, s.address + s.memSize);
  }
  // Loading an image again (a test's reboot) replaces its earlier copy, so the list, the merged
  // symbols and the code-range checks do not grow with every reload.
  std::erase_if(impl_->images, [&](const ElfImage& e) { return e.path == img.path; });
  impl_->images.push_back(std::move(img));
  // Rebuild the merged table newest image first: a name defined by several images resolves to
  // the last loaded one (SymbolTable keeps the first definition it sees).
  impl_->symbols = SymbolTable();
  for (auto it = impl_->images.rbegin(); it != impl_->images.rend(); ++it)
    for (const auto& sym : it->symbols.all()) impl_->symbols.add(sym);
  return impl_->images.back();
}
const SymbolTable& MachineImages::symbols() const { return impl_->symbols; }
uint64_t MachineImages::symbol(std::string_view name) const {
  auto v = impl_->symbols.find(name);
  if (!v) throw Error("no symbol '" + std::string(name) + "' in the loaded image");
  return *v;
}
std::optional<uint64_t> MachineImages::findSymbol(std::string_view name) const { return impl_->symbols.find(name); }
std::string MachineImages::describe(uint64_t addr) const { return impl_->describe(addr); }
const ElfImage* MachineImages::image() const { return impl_->images.empty() ? nullptr : &impl_->images.back(); }

}  // namespace korvsim
