// korv_mkimg: builds a firmware image (256-byte header + body) from a body file.
//
//   korv_mkimg --body FILE -o OUT --version MAJOR.MINOR --date YEAR-MONTH-DAY
//              [--mem-addr ADDR] [--flag FLAG] [--magic MAGIC]
//
// The header's Crc32 and ImgLen come from the body. --ver-num and --ver-date take the raw
// words instead of --version / --date. Numbers are decimal or 0x-hexadecimal.
//
// Exit status: 0 the image was written, 1 refused (an image the programmer would reject, a body
// that is no body file, a write error), 2 a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "korv_image.h"

namespace {

const char kUsage[] =
    "usage: korv_mkimg --body FILE -o OUT (--version MAJOR.MINOR | --ver-num N)\n"
    "                  (--date YEAR-MONTH-DAY | --ver-date N)\n"
    "                  [--mem-addr ADDR] [--flag FLAG] [--magic MAGIC] [--show]\n";

const char kHelp[] =
    "Builds a firmware image: the 256-byte image header, then the body.\n"
    "\n"
    "  --body FILE          the body (a plain file; not a directory, not an image with a header)\n"
    "  -o, --out OUT        the image to write (its folder is created)\n"
    "  --version MAJOR.MINOR  version word major << 16 | minor (each 0..65535, not 0.0)\n"
    "  --ver-num N          the raw version word instead\n"
    "  --date YEAR-MONTH-DAY  date word year << 16 | month << 8 | day (also YEAR/MONTH/DAY;\n"
    "                       a four-digit year and a day the month has)\n"
    "  --ver-date N         the raw date word instead (not 0)\n"
    "  --mem-addr ADDR      RAM load address of the body (default 0)\n"
    "  --flag FLAG          header flag; bits 4:0 are the partition attribute bits (default 0)\n"
    "  --magic MAGIC        header magic (only 0xa324eb90 is accepted)\n"
    "  --show               print the header's words after writing\n"
    "  -h, --help           this text\n"
    "\n"
    "Numbers are decimal or 0x-hexadecimal.\n"
    "Exit status: 0 written, 1 refused (the programmer would reject the image, the body is no\n"
    "body file, a write failed), 2 usage error.\n";

int usage(const char* msg) {
  if (msg) std::cerr << "korv_mkimg: " << msg << "\n";
  std::cerr << kUsage;
  return 2;
}

int build(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return korvimg::toolMain("korv_mkimg", build, argc, argv); }

namespace {

int build(int argc, char** argv) {
  std::string bodyPath, outPath;
  korvimg::ImageFields fields;
  bool haveVersion = false, haveDate = false, show = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (arg == "--show") {
      show = true;
      continue;
    }
    if (!value(v)) return usage(("missing value after " + arg).c_str());
    if (arg == "--body") {
      bodyPath = v;
    } else if (arg == "-o" || arg == "--out") {
      outPath = v;
    } else if (arg == "--version" || arg == "--ver-num") {
      auto n = arg == "--version" ? korvimg::parseVersion(v) : korvimg::parseU32(v);
      if (!n) return usage(("bad version: " + v).c_str());
      fields.verNum = *n;
      haveVersion = true;
    } else if (arg == "--date" || arg == "--ver-date") {
      auto n = arg == "--date" ? korvimg::parseDate(v) : korvimg::parseU32(v);
      if (!n)
        return usage(("bad date: " + v + (arg == "--date" ? " (YEAR-MONTH-DAY: a four-digit year, a day the month has)" : "")).c_str());
      fields.verDate = *n;
      haveDate = true;
    } else if (arg == "--mem-addr" || arg == "--flag" || arg == "--magic") {
      auto n = korvimg::parseU32(v);
      if (!n) return usage(("bad number: " + v).c_str());
      (arg == "--mem-addr" ? fields.memAddr : arg == "--flag" ? fields.flag : fields.magic) = *n;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (bodyPath.empty() || outPath.empty()) return usage("--body and -o are required");
  if (!haveVersion || !haveDate) return usage("a version and a date are required");
  if (auto why = korvimg::refusal(fields)) {
    std::cerr << "korv_mkimg: " << *why << "\n";
    return 1;
  }

  std::vector<uint8_t> body;
  if (auto why = korvimg::readBody(bodyPath, body)) {
    std::cerr << "korv_mkimg: " << *why << "\n";
    return 1;
  }

  std::vector<uint8_t> image;
  try {
    image = korvimg::buildImage(fields, body);
  } catch (const std::exception& e) {
    std::cerr << "korv_mkimg: " << e.what() << "\n";
    return 1;
  }

  std::filesystem::path parent = std::filesystem::path(outPath).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    std::cerr << "korv_mkimg: cannot create the folder " << parent.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "korv_mkimg: cannot write " << outPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  if (show) {
    const auto* h = reinterpret_cast<const KORV_IMG_HEADER*>(image.data());
    std::printf("Crc32   0x%08x\nVerNum  0x%08x\nVerDate 0x%08x\nImgLen  %u\nMemAddr 0x%08x\n"
                "Flag    0x%08x\nMagic   0x%08x\n",
                h->Crc32, h->VerNum, h->VerDate, h->ImgLen, h->MemAddr, h->Flag, h->Magic);
  }
  return 0;
}

}  // namespace
