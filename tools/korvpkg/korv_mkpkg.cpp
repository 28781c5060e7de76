// korv_mkpkg: builds the images of a firmware package for the flash programmer.
//
//   korv_mkpkg -o DIR [--ver-num N] [--ver-date N] KIND=SOURCE[,mem=ADDR][,flag=FLAG] ...
//
// KIND is one of bst bld pba atf hyp sys rom dsp lnx dtb rfs. SOURCE is a body file, or
// gen:SIZE[:SEED] for a generated body of SIZE bytes (deterministic for a seed). For every KIND
// given, DIR/KIND.img gets the 256-byte header and the body; DIR/korv_fwprog_package.h says which
// kinds the package carries (the programmer's package assembly file includes it). Numbers are
// decimal or 0x-hexadecimal. Every image gets the same version and date words
// (default 0x00010000, version 1.0, and 0x07E7060A, 2023/6/10).
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "korv_image.h"

namespace {

constexpr std::array<const char*, 11> kKinds = {"bst", "bld", "pba", "atf", "hyp", "sys",
                                                "rom", "dsp", "lnx", "dtb", "rfs"};

// The boot ROM copies 4096 bytes of block 0: a longer bootstrap would be cut short.
constexpr size_t kBstMaxSize = 4096;

// What the programmer would reject, refused with one line.
int fail(const std::string& msg) {
  std::cerr << "korv_mkpkg: " << msg << "\n";
  return 1;
}

int usage(const std::string& msg) {
  std::cerr << "korv_mkpkg: " << msg << "\n"
            << "usage: korv_mkpkg -o DIR [--ver-num N] [--ver-date N] "
               "KIND=FILE|gen:SIZE[:SEED][,mem=ADDR][,flag=FLAG] ...\n";
  return 2;
}

// Deterministic pseudo-random body (xorshift64*), so a package can be compared byte for byte.
std::vector<uint8_t> generateBody(uint32_t size, uint64_t seed) {
  std::vector<uint8_t> body(size);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  for (uint32_t i = 0; i < size; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    body[i] = static_cast<uint8_t>((x * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return body;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir;
  uint32_t verNum = 0x00010000u, verDate = 0x07E7060Au;
  std::map<std::string, std::vector<uint8_t>> images;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" || arg == "--ver-num" || arg == "--ver-date") {
      if (i + 1 >= argc) return usage("missing value after " + arg);
      std::string v = argv[++i];
      if (arg == "-o") {
        outDir = v;
        continue;
      }
      auto n = korvimg::parseU32(v);
      if (!n) return usage("bad number: " + v);
      (arg == "--ver-num" ? verNum : verDate) = *n;
      continue;
    }
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return usage("unknown argument " + arg);
    std::string kind = arg.substr(0, eq);
    bool known = false;
    for (const char* k : kKinds) known |= kind == k;
    if (!known) return usage("unknown image kind " + kind);
    if (images.count(kind) != 0) return fail("image kind " + kind + " given twice");

    std::vector<std::string> parts = split(arg.substr(eq + 1), ',');
    korvimg::ImageFields fields;
    fields.verNum = verNum;
    fields.verDate = verDate;
    for (size_t p = 1; p < parts.size(); ++p) {
      size_t e = parts[p].find('=');
      std::string key = parts[p].substr(0, e);
      auto n = e == std::string::npos ? std::nullopt : korvimg::parseU32(parts[p].substr(e + 1));
      if (!n || (key != "mem" && key != "flag")) return usage("bad image option " + parts[p]);
      (key == "mem" ? fields.memAddr : fields.flag) = *n;
    }

    std::vector<uint8_t> body;
    const std::string& source = parts[0];
    if (source.rfind("gen:", 0) == 0) {
      std::vector<std::string> g = split(source.substr(4), ':');
      auto size = korvimg::parseU32(g[0]);
      auto seed = g.size() > 1 ? korvimg::parseU32(g[1]) : std::optional<uint32_t>(1);
      if (!size || !seed) return usage("bad generated body " + source);
      body = generateBody(*size, *seed);
    } else if (!readFile(source, body)) {
      std::cerr << "korv_mkpkg: cannot read " << source << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    if (auto why = korvimg::refusal(fields)) return fail(kind + ": " + *why);
    if (kind == "bst" && body.size() > kBstMaxSize)
      return fail("bst: a bootstrap of " + std::to_string(body.size()) + " bytes is over 4096 bytes");
    images[kind] = korvimg::buildImage(fields, body);
  }
  if (outDir.empty()) return usage("-o DIR is required");

  for (const auto& [kind, image] : images) {
    std::string path = outDir + "/" + kind + ".img";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
      std::cerr << "korv_mkpkg: cannot write " << path << "\n";
      return 1;
    }
  }

  // Written only when it changes, so the package is reassembled only when needed.
  std::string header = "/* Generated by korv_mkpkg: the image kinds this package carries. */\n";
  for (const char* k : kKinds) {
    std::string upper = k;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    header += "#define KORV_PKG_HAS_" + upper + " " + (images.count(k) ? "1" : "0") + "\n";
  }
  std::string headerPath = outDir + "/korv_fwprog_package.h";
  std::vector<uint8_t> old;
  if (!readFile(headerPath, old) || std::string(old.begin(), old.end()) != header) {
    std::ofstream out(headerPath, std::ios::trunc);
    out << header;
    if (!out) {
      std::cerr << "korv_mkpkg: cannot write " << headerPath << "\n";
      return 1;
    }
  }
  return 0;
}
