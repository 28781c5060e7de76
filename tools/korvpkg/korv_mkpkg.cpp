// korv_mkpkg: builds the images of a firmware package for the flash programmer.
//
//   korv_mkpkg -o DIR [--ver-num N] [--ver-date N] KIND=SOURCE[,mem=ADDR][,flag=FLAG] ...
//
// KIND is one of bst bld pba atf hyp sys rom dsp lnx dtb rfs. SOURCE is a body file, or
// gen:SIZE[:SEED] for a generated body of SIZE bytes (deterministic for a seed). For every KIND
// given, DIR/KIND.img gets the 256-byte header and the body; DIR/korv_fwprog_package.h says which
// kinds the package carries (the programmer's package assembly file includes it). Numbers are
// decimal or 0x-hexadecimal. Every image gets the same version and date words
// (default 0x00010000, version 1.0, and 0x07E7060A, 2023/6/10); --version MAJOR.MINOR and
// --date YEAR-MONTH-DAY give them in the readable form. DIR is created when it is missing.
//
// Exit status: 0 the package was written, 1 refused (an image the programmer would reject, a body
// that is no body file, a write error), 2 a usage error.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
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
// A generated body is at most the whole NAND device (256 MiB): no partition holds more.
constexpr uint32_t kGenMaxSize = 256u << 20;

// What the programmer would reject, refused with one line.
int fail(const std::string& msg) {
  std::cerr << "korv_mkpkg: " << msg << "\n";
  return 1;
}

const char kUsage[] =
    "usage: korv_mkpkg -o DIR [--version MAJOR.MINOR | --ver-num N] [--date YEAR-MONTH-DAY | --ver-date N]\n"
    "                  KIND=FILE|gen:SIZE[:SEED][,mem=ADDR][,flag=FLAG] ...\n";

const char kHelp[] =
    "Builds the images of a firmware package: DIR/KIND.img for every KIND given (the 256-byte\n"
    "image header, then the body) and DIR/korv_fwprog_package.h, the kinds the package carries.\n"
    "`korvsim program DIR --nand FILE` programs a device from the folder.\n"
    "\n"
    "  -o DIR               the package folder (created when missing)\n"
    "  --version MAJOR.MINOR  version word of every image (default 1.0)\n"
    "  --ver-num N          the raw version word instead\n"
    "  --date YEAR-MONTH-DAY  date word of every image (default 2023-06-10; a four-digit year\n"
    "                       and a day the month has)\n"
    "  --ver-date N         the raw date word instead (not 0)\n"
    "  -h, --help           this text\n"
    "\n"
    "  KIND                 bst bootstrap (4096 bytes at most), bld bootloader, pba firmware\n"
    "                       updater, atf trusted firmware, hyp hypervisor, sys system software,\n"
    "                       rom ROM file container, dsp DSP microcode, lnx Linux kernel,\n"
    "                       dtb device tree, rfs Linux root file system\n"
    "  FILE                 the body (a plain file; not a directory, not an image with a header)\n"
    "  gen:SIZE[:SEED]      a generated body of SIZE bytes (the same for the same seed; default 1)\n"
    "  mem=ADDR, flag=FLAG  the header's load address and flag (default 0)\n"
    "\n"
    "Numbers are decimal or 0x-hexadecimal.\n"
    "Exit status: 0 written, 1 refused (the programmer would reject an image, a body is no body\n"
    "file, a write failed), 2 usage error.\n";

int usage(const std::string& msg) {
  std::cerr << "korv_mkpkg: " << msg << "\n" << kUsage;
  return 2;
}

std::string kindList() {
  std::string list;
  for (const char* k : kKinds) list += std::string(list.empty() ? "" : " ") + k;
  return list;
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

int build(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return korvimg::toolMain("korv_mkpkg", build, argc, argv); }

namespace {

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

// What the options before an image give it: the package folder and the version and date words.
struct Options {
  std::string outDir;
  uint32_t verNum = 0x00010000u;
  uint32_t verDate = 0x07E7060Au;
};

bool takesValue(const std::string& arg) {
  return arg == "-o" || arg == "--ver-num" || arg == "--ver-date" || arg == "--version" || arg == "--date";
}

// An option with its value: 0, or the exit status of a usage error.
int parseOption(const std::string& arg, const std::string& v, Options& opt) {
  if (arg == "-o") {
    opt.outDir = v;
    return 0;
  }
  if (arg == "--version" || arg == "--date") {
    auto n = arg == "--version" ? korvimg::parseVersion(v) : korvimg::parseDate(v);
    if (!n)
      return usage(arg == "--version" ? "bad version: " + v + " (MAJOR.MINOR)"
                                      : "bad date: " + v + " (YEAR-MONTH-DAY: a four-digit year, a day the month has)");
    (arg == "--version" ? opt.verNum : opt.verDate) = *n;
    return 0;
  }
  auto n = korvimg::parseU32(v);
  if (!n) return usage("bad number: " + v);
  (arg == "--ver-num" ? opt.verNum : opt.verDate) = *n;
  return 0;
}

// The image options after SOURCE (mem=ADDR, flag=FLAG): 0, or the exit status.
int parseImageOptions(const std::vector<std::string>& parts, korvimg::ImageFields& fields) {
  for (size_t p = 1; p < parts.size(); ++p) {
    size_t e = parts[p].find('=');
    std::string key = parts[p].substr(0, e);
    auto n = e == std::string::npos ? std::nullopt : korvimg::parseU32(parts[p].substr(e + 1));
    if (!n || (key != "mem" && key != "flag")) return usage("bad image option " + parts[p]);
    (key == "mem" ? fields.memAddr : fields.flag) = *n;
  }
  return 0;
}

// The body SOURCE names: a body file or gen:SIZE[:SEED]. 0, or the exit status.
int readSource(const std::string& kind, const std::string& source, std::vector<uint8_t>& body) {
  if (source.empty()) return usage(kind + ": no body given (KIND=FILE or KIND=gen:SIZE)");
  if (source.rfind("gen:", 0) == 0) {
    std::vector<std::string> g = split(source.substr(4), ':');
    auto size = korvimg::parseU32(g[0]);
    auto seed = g.size() > 1 ? korvimg::parseU32(g[1]) : std::optional<uint32_t>(1);
    if (!size || !seed || g.size() > 2) return usage("bad generated body " + source);
    if (*size > kGenMaxSize)
      return usage("bad generated body " + source + ": at most 268435456 bytes (the whole device)");
    body = generateBody(*size, *seed);
  } else if (auto why = korvimg::readBody(source, body)) {
    return fail(kind + ": " + *why);
  }
  return 0;
}

// KIND=SOURCE[,mem=ADDR][,flag=FLAG]: the image, built into images. 0, or the exit status.
int addImage(const std::string& arg, const Options& opt, std::map<std::string, std::vector<uint8_t>>& images) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return usage("unknown argument " + arg);
  std::string kind = arg.substr(0, eq);
  bool known = false;
  for (const char* k : kKinds) known |= kind == k;
  if (!known) return usage("unknown image kind " + kind + " (kinds: " + kindList() + ")");
  if (images.count(kind) != 0) return fail("image kind " + kind + " given twice");

  std::vector<std::string> parts = split(arg.substr(eq + 1), ',');
  korvimg::ImageFields fields;
  fields.verNum = opt.verNum;
  fields.verDate = opt.verDate;
  if (int rc = parseImageOptions(parts, fields)) return rc;

  std::vector<uint8_t> body;
  if (int rc = readSource(kind, parts[0], body)) return rc;
  if (auto why = korvimg::refusal(fields)) return fail(kind + ": " + *why);
  if (kind == "bst" && body.size() > kBstMaxSize)
    return fail("bst: a bootstrap of " + std::to_string(body.size()) + " bytes is over 4096 bytes");
  images[kind] = korvimg::buildImage(fields, body);
  return 0;
}

// DIR/KIND.img for every image; the folder is created when missing. 0, or the exit status.
int writeImages(const std::string& outDir, const std::map<std::string, std::vector<uint8_t>>& images) {
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) return fail("cannot create the folder " + outDir + ": " + ec.message());

  for (const auto& [kind, image] : images) {
    std::string path = outDir + "/" + kind + ".img";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return fail("cannot write " + path + ": " + std::strerror(errno));
  }
  return 0;
}

// DIR/korv_fwprog_package.h, written only when it changes, so the package is reassembled only
// when needed. 0, or the exit status.
int writePackageHeader(const std::string& outDir, const std::map<std::string, std::vector<uint8_t>>& images) {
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

int build(int argc, char** argv) {
  Options opt;
  std::map<std::string, std::vector<uint8_t>> images;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (takesValue(arg)) {
      if (i + 1 >= argc) return usage("missing value after " + arg);
      if (int rc = parseOption(arg, argv[++i], opt)) return rc;
      continue;
    }
    if (int rc = addImage(arg, opt, images)) return rc;
  }
  if (opt.outDir.empty()) return usage("-o DIR is required");
  if (int rc = writeImages(opt.outDir, images)) return rc;
  return writePackageHeader(opt.outDir, images);
}

}  // namespace
