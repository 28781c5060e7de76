// `korvsim program` with a package folder made by korv_mkpkg (runner/package_load.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvsim {
class Machine;
}

// One image of the package as the programmer's bounds words give it (start 0: not carried).
struct PackageRegion {
  std::string kind;
  uint64_t start, length, imageBytes;
};

bool isPackageFolder(const std::string& path);
// The programmer of this build, into which a package folder goes when no --programmer is given.
std::string defaultProgrammerElf();
// Places the folder's images for the loaded programmer ELF and points its bounds words at them.
std::vector<PackageRegion> loadPackageFolder(korvsim::Machine& m, const std::string& dir);
// `package` is a programmer (ELF or raw binary, `programmer` empty) or a package folder (put into
// `programmer`, an ELF, or the build's own programmer when empty).
void loadProgrammerWithPackage(korvsim::Machine& m, const std::string& package, const std::string& programmer);
