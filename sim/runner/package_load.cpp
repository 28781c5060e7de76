// The programmer of `korvsim program`, with a package folder made by korv_mkpkg in place of the
// package it was linked with.
//
// The programmer finds its images through the bounds words begin_<kind>_image and
// end_<kind>_image of its package section (addresses of a region: the image's header and body,
// padded to 256 bytes). With a folder, the runner loads the programmer's ELF as the host tool
// would, then lays the folder's images out as the package assembly does (each region 256-byte
// aligned and padded with zeros) in DRAM the programmer leaves alone, and points the bounds words
// at them; a kind the folder does not carry gets 0/0, as in a package built without it. Which
// kinds the folder carries is what korv_mkpkg wrote into its korv_fwprog_package.h (older
// KIND.img files left in the folder are not taken).
#include "package_load.h"

#include <korvsim/machine.h>

#include "bootrom/usb_boot.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 11> kKinds = {"bst", "bld", "pba", "atf", "hyp", "sys",
                                                "rom", "dsp", "lnx", "dtb", "rfs"};
constexpr const char* kManifest = "korv_fwprog_package.h";
// Where the folder's regions go: DRAM above the programmer's command block, below the call
// interface's scratch area. Nothing of the programmer's run lives there.
constexpr uint64_t kPackageBase = 0x0C000000;
constexpr uint64_t kPackageEnd = korvsim::kScratchBase;
constexpr uint64_t kRegionAlign = 256;

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool isPackageFolder(const std::string& path) { return fs::is_directory(path); }

std::string defaultProgrammerElf() { return KORV_DEFAULT_FWPROG; }

std::vector<PackageRegion> loadPackageFolder(korvsim::Machine& m, const std::string& dir) {
  const fs::path manifest = fs::path(dir) / kManifest;
  if (!fs::is_regular_file(manifest))
    throw std::runtime_error(dir + " is no package folder: it has no " + kManifest + " (korv_mkpkg -o " + dir +
                             " writes one)");
  std::string text;
  {
    auto bytes = readAll(manifest);
    if (bytes.size() > 64 * 1024) throw std::runtime_error(manifest.string() + " is not a package description");
    text.assign(bytes.begin(), bytes.end());
  }
  std::vector<PackageRegion> regions;
  uint64_t at = kPackageBase;
  for (const char* kind : kKinds) {
    std::string upper = kind;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::smatch mt;
    std::regex line("#define KORV_PKG_HAS_" + upper + " ([01])\n");
    if (!std::regex_search(text, mt, line))
      throw std::runtime_error(manifest.string() + " does not say whether the package carries " + kind);
    const std::string begin = std::string("begin_") + kind + "_image", end = std::string("end_") + kind + "_image";
    auto b = m.findSymbol(begin), e = m.findSymbol(end);
    if (!b || !e)
      throw std::runtime_error("the programmer has no package bounds (" + begin +
                               "): give the flash programmer's ELF with --programmer");
    PackageRegion r{kind, 0, 0, 0};
    if (mt[1] == "1") {
      const fs::path img = fs::path(dir) / (std::string(kind) + ".img");
      if (!fs::is_regular_file(img))
        throw std::runtime_error(img.string() + " is missing: the package's description names it");
      const uint64_t size = fs::file_size(img);
      const uint64_t padded = (size + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
      if (size == 0 || padded > kPackageEnd - at)
        throw std::runtime_error(size == 0 ? img.string() + " is empty"
                                           : "the package does not fit the programmer's free DRAM (" +
                                                 std::to_string(kPackageEnd - kPackageBase) + " bytes from 0x0C000000)");
      std::vector<uint8_t> bytes = readAll(img);
      bytes.resize(padded, 0);
      m.writeMem(at, bytes.data(), bytes.size());
      r = {kind, at, padded, size};
      at += padded;
    }
    m.write<uint32_t>(*b, static_cast<uint32_t>(r.start));
    m.write<uint32_t>(*e, static_cast<uint32_t>(r.start + r.length));
    regions.push_back(r);
  }
  return regions;
}

void loadProgrammerWithPackage(korvsim::Machine& m, const std::string& package, const std::string& programmer) {
  using korvsim::models::UsbBootRom;
  if (!isPackageFolder(package)) {
    if (!programmer.empty())
      throw std::runtime_error("--programmer goes with a package folder; " + package + " is a programmer itself");
    UsbBootRom::loadProgrammer(m, package);
    return;
  }
  const std::string elf = programmer.empty() ? defaultProgrammerElf() : programmer;
  if (elf.size() < 4 || elf.compare(elf.size() - 4, 4, ".elf") != 0)
    throw std::runtime_error("a package folder goes into the programmer's ELF (its symbols name the package "
                             "bounds), not " + elf);
  if (!fs::is_regular_file(elf)) throw std::runtime_error("cannot read the programmer " + elf);
  UsbBootRom::loadProgrammer(m, elf);
  loadPackageFolder(m, package);
}
