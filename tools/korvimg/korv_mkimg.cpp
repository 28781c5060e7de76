// korv_mkimg: builds a firmware image (256-byte header + body) from a body file.
//
//   korv_mkimg --body FILE -o OUT --version MAJOR.MINOR --date YEAR-MONTH-DAY
//              [--mem-addr ADDR] [--flag FLAG] [--magic MAGIC]
//
// The header's Crc32 and ImgLen come from the body. --ver-num and --ver-date take the raw
// words instead of --version / --date. Numbers are decimal or 0x-hexadecimal.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "korv_image.h"

namespace {

// Returns 2 for a wrong command line, where main returns 1 for a refused or failed build.
int usage(const char* msg) {
  if (msg) std::cerr << "korv_mkimg: " << msg << "\n";
  std::cerr << "usage: korv_mkimg --body FILE -o OUT (--version MAJOR.MINOR | --ver-num N)\n"
               "                  (--date YEAR-MONTH-DAY | --ver-date N)\n"
               "                  [--mem-addr ADDR] [--flag FLAG] [--magic MAGIC] [--show]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bodyPath, outPath;
  korvimg::ImageFields fields;
  bool haveVersion = false, haveDate = false, show = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i on to the value, so the loop does not read it as an option, even when it starts with
    // a dash.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    // Handled before a value is fetched, since this option takes none and would otherwise swallow
    // the next argument.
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
      // Both spellings fill the same field, so when both are given the last one wins.
      auto n = arg == "--version" ? korvimg::parseVersion(v) : korvimg::parseU32(v);
      if (!n) return usage(("bad version: " + v).c_str());
      fields.verNum = *n;
      haveVersion = true;
    } else if (arg == "--date" || arg == "--ver-date") {
      auto n = arg == "--date" ? korvimg::parseDate(v) : korvimg::parseU32(v);
      if (!n) return usage(("bad date: " + v).c_str());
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
  // The two flags tell a missing option from a given 0, which refusal reports below with exit code
  // 1.
  if (!haveVersion || !haveDate) return usage("a version and a date are required");
  if (auto why = korvimg::refusal(fields)) {
    std::cerr << "korv_mkimg: " << *why << "\n";
    return 1;
  }

  std::ifstream in(bodyPath, std::ios::binary);
  if (!in) {
    std::cerr << "korv_mkimg: cannot read " << bodyPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // The iterators copy raw bytes, whitespace included. The extra parentheses keep this from being
  // read as a function declaration.
  std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "korv_mkimg: read error on " << bodyPath << "\n";
    return 1;
  }

  std::vector<uint8_t> image;
  try {
    image = korvimg::buildImage(fields, body);
  } catch (const std::exception& e) {
    std::cerr << "korv_mkimg: " << e.what() << "\n";
    return 1;
  }

  // Opened only once the image is complete, so a failure before this point leaves an existing
  // output file as it was.
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below. A
  // failed open is caught there too.
  out.close();
  if (!out) {
    std::cerr << "korv_mkimg: cannot write " << outPath << "\n";
    return 1;
  }

  if (show) {
    // Reads the fields back from the finished image, so Crc32 and ImgLen show the values computed
    // from the body.
    const auto* h = reinterpret_cast<const KORV_IMG_HEADER*>(image.data());
    std::printf("Crc32   0x%08x\nVerNum  0x%08x\nVerDate 0x%08x\nImgLen  %u\nMemAddr 0x%08x\n"
                "Flag    0x%08x\nMagic   0x%08x\n",
                h->Crc32, h->VerNum, h->VerDate, h->ImgLen, h->MemAddr, h->Flag, h->Magic);
  }
  return 0;
}
