// The firmware's layers, from the sources: which folder may include which header, and that the
// board and the programs reach registers only through the library's named accessors.
//
//   memory map (include/)  <  kernel-abstraction stubs (comsvc/), partition and image formats (MW)
//   <  register layer (CSL)  <  run-time layer (RTSL)  <  NAND chip descriptions (peripheral/)
//   <  board (bsp/<board>/)  <  programs (bootloader/, ssp/fwprog/ with bsp/<board>/fwprog/, testimg/)
//
// A file includes headers of its own layer or of the layers below it; a program includes no
// other program's headers. The exceptions are the tables below, each with its reason; an
// exception that no longer matches the tree fails as well, so the lists stay exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Three parent_path steps strip the file name, layers/ and tests/, which leaves the folder that
// holds both tests/ and firmware/. The result depends on the path the compiler was given for this
// source, so the sources must still be there when the test runs.
const fs::path kFirmware = fs::path(__FILE__).parent_path().parent_path().parent_path() / "firmware";

// The enumerator values index the array in Name, so both lists need the same order. The layer
// order itself is kept in Rank.
enum class Layer { MemMap, Comsvc, Formats, Csl, Rtsl, Chips, Board, Program };

// Lower numbers are lower layers. Comsvc and Formats share rank 1, and since Violations asks for a
// strictly lower rank, neither may include the other. A new layer needs a case here: the fallback
// -1 ranks below the memory map, so any other layer could include it.
int Rank(Layer l) {
  switch (l) {
    case Layer::MemMap: return 0;
    case Layer::Comsvc: case Layer::Formats: return 1;
    case Layer::Csl: return 2;
    case Layer::Rtsl: return 3;
    case Layer::Chips: return 4;
    case Layer::Board: return 5;
    case Layer::Program: return 6;
  }
  return -1;
}

const char* Name(Layer l) {
  static const char* const names[] = {"memory map", "comsvc", "formats", "CSL", "RTSL", "chips", "board", "program"};
  return names[static_cast<int>(l)];
}

// Violations compares both members to decide whether two files belong together. The program is
// left empty for every layer but Program.
struct Place {
  Layer layer;
  std::string program;  // the program a program file belongs to
};

// compare clamps the range to the length of s, so a string shorter than the prefix gives false and
// does not throw.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The place of a file, by its path below firmware/ ('/'-separated); none for a folder no layer owns.
std::optional<Place> Classify(const std::string& rel) {
  // regex_match must cover the whole path and [^/]+ cannot cross a slash. So
  // bsp/korvcam/KorvBSP_SoftReset.cpp is a board file, bsp/korvcam/fwprog/KorvFlashFwProg_Task.cpp
  // belongs to the programmer, and a file in any other subfolder of a board has no layer.
  static const std::regex boardTop(R"(bsp/[^/]+/[^/]+)"), boardProgrammer(R"(bsp/[^/]+/fwprog/.*)");
  if (StartsWith(rel, "include/")) return Place{Layer::MemMap, ""};
  if (StartsWith(rel, "comsvc/")) return Place{Layer::Comsvc, ""};
  if (StartsWith(rel, "ssp/soc/MW/")) return Place{Layer::Formats, ""};
  if (StartsWith(rel, "ssp/soc/CSL/") || StartsWith(rel, "soc_private/CSL/")) return Place{Layer::Csl, ""};
  if (StartsWith(rel, "ssp/soc/RTSL/") || StartsWith(rel, "soc_private/RTSL/")) return Place{Layer::Rtsl, ""};
  if (StartsWith(rel, "peripheral/")) return Place{Layer::Chips, ""};
  if (std::regex_match(rel, boardProgrammer)) return Place{Layer::Program, "fwprog"};
  if (std::regex_match(rel, boardTop)) return Place{Layer::Board, ""};
  if (StartsWith(rel, "ssp/fwprog/")) return Place{Layer::Program, "fwprog"};
  if (StartsWith(rel, "bootloader/")) return Place{Layer::Program, "bootloader"};
  if (StartsWith(rel, "testimg/")) return Place{Layer::Program, "testimg"};
  return std::nullopt;
}

// Includes that cross the layers on purpose: including file, header, reason.
struct IncludeException {
  // The file is a full path below firmware/, while the header is a bare file name: Violations
  // drops the folder part of an include before comparing.
  std::string file, header, reason;
};
const std::vector<IncludeException> kIncludeExceptions = {
    {"ssp/soc/CSL/KorvCSL_FIO.cpp", "KorvRTSL_MMU.h",
     "the flash DMA takes physical addresses: the register layer translates the caller's buffer "
     "through the MMU's tables (KorvMmuVirtToPhys)"},
    {"bootloader/fwprog/KorvBld_FwProg.cpp", "KorvFlashFwProg_Nand.h",
     "the bootloader's programming back end is the programmer's NAND back end, built into both programs"},
};

// Files of the board or a program that touch memory through volatile pointers of their own:
// file, number of such places, reason. Everything else goes through the library's accessors.
struct RegisterException {
  std::string file;
  // An exact number, not an upper limit: removing one of the accesses fails the check just as
  // adding one does.
  int count;
  std::string reason;
};
const std::vector<RegisterException> kRegisterExceptions = {
    {"bootloader/shell/KorvBld_Shell.cpp", 3,
     "the shell's memory commands read and write the address the user typed"},
    {"bootloader/bld/KorvBld_Training.cpp", 2,
     "the training routines are copied word by word into on-chip SRAM, device memory while the MMU is on"},
    {"bootloader/stub/stub_common.h", 1,
     "the stand-in system software links no library: it prints on UART 0 by itself"},
    {"bootloader/stub/atf_stub.cpp", 1,
     "the stand-in trusted firmware links no library: it reads its hand-off word by itself"},
    {"testimg/testimg_main.cpp", 3,
     "the test image prints on UART 0 without the library's driver, so its first line does not depend "
     "on the code the tests exercise"},
};

// Generated headers: not in the source tree.
const std::vector<std::string> kGeneratedHeaders = {"korv_fwprog_package.h"};

// Replaces comments by nothing but the line breaks inside them, so the line numbers Violations
// counts on the result are those of the original file.
std::string StripComments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // On the last character compare sees a single character, which never equals the two-character
    // marker, so no bounds check is needed.
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      for (size_t j = i; j < std::min(end == std::string::npos ? text.size() : end + 2, text.size()); j++)
        if (text[j] == '\n') out += '\n';
      i = end == std::string::npos ? text.size() : end + 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Register accesses of a file's own: the library's register-block pointers, register base
// addresses, and casts to volatile pointers or references.
int RegisterAccesses(const std::string& text) {
  // Matches are counted, not statements: reading through reinterpret_cast<volatile uint32_t
  // *>(KORV_DDRC_BASE_ADDR) counts two, one for the cast and one for the base address. Changing a
  // pattern can therefore change the counts kRegisterExceptions must state.
  static const std::regex access(
      R"(\b_pKorv\w*_Reg\b|\bKORV_\w*_BASE_ADDR\b|\(\s*(const\s+)?volatile\s+u?int\d+_t\s*\*\s*\)|)"
      R"(reinterpret_cast\s*<\s*(const\s+)?volatile|volatile\s+u?int\d+_t\s*&)");
  const std::string code = StripComments(text);
  // The iterators point into the stripped text, which is why it is kept in a named variable;
  // sregex_iterator does not accept a temporary.
  return static_cast<int>(std::distance(std::sregex_iterator(code.begin(), code.end(), access), std::sregex_iterator()));
}

struct Tree {
  std::map<std::string, std::string> sources;            // path below firmware/ -> text
  // All paths of a name are kept, so that Violations can tell an ambiguous include from a unique
  // one.
  std::map<std::string, std::vector<std::string>> headers;  // header name -> paths
};

// recursive_directory_iterator throws when the folder does not exist.
Tree ReadTree() {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(kFirmware)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".S" && ext != ".inc" && ext != ".c") continue;
    // generic_string gives forward slashes on every platform, which the prefixes in Classify and
    // the paths in the exception tables rely on.
    const std::string rel = e.path().lexically_relative(kFirmware).generic_string();
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    t.sources[rel] = ss.str();
    if (ext == ".h" || ext == ".inc") t.headers[e.path().filename().string()].push_back(rel);
  }
  return t;
}

// The layer rule's verdicts on one file: one line for each include or register access against it.
std::vector<std::string> Violations(const Tree& tree, const std::string& rel, const std::string& text) {
  std::vector<std::string> out;
  const auto from = Classify(rel);
  // Without a layer there is nothing to compare against, so this is the file's only verdict.
  if (!from) return {rel + ": in no layer"};
  // Only quoted includes are judged; those in angle brackets are passed over. The raw string needs
  // its own delimiter because the pattern contains a parenthesis followed by a quote, which would
  // end a plain one.
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::istringstream lines(StripComments(text));
  std::string line;
  for (int n = 1; std::getline(lines, line); n++) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const std::string name = m[1];
    const std::string where = rel + ":" + std::to_string(n) + ": ";
    std::string target;
    // As the preprocessor does, look beside the including file first; lexically_normal folds "../"
    // so that the path can match a key of the tree.
    const fs::path beside = (fs::path(rel).parent_path() / name).lexically_normal();
    if (tree.sources.count(beside.generic_string())) {
      target = beside.generic_string();
    } else {
      // Otherwise the header is found by its bare name anywhere in the tree, because the include
      // paths of the build are not known here.
      const std::string base = fs::path(name).filename().string();
      const auto it = tree.headers.find(base);
      if (it == tree.headers.end()) {
        if (std::find(kGeneratedHeaders.begin(), kGeneratedHeaders.end(), name) == kGeneratedHeaders.end())
          out.push_back(where + "\"" + name + "\" is no header of the tree");
        continue;
      }
      // With several headers of one name the target, and so its layer, cannot be told; the include
      // is reported instead of guessed.
      if (it->second.size() != 1) {
        out.push_back(where + "\"" + name + "\" names more than one header");
        continue;
      }
      target = it->second.front();
    }
    const auto to = Classify(target);
    if (!to) {
      out.push_back(where + target + " is in no layer");
      continue;
    }
    // The program must match too: a bootloader file that includes a testimg header has the same
    // layer but another program, and rank 6 is not below 6, so it is reported.
    const bool sameLayer = from->layer == to->layer && from->program == to->program;
    if (sameLayer || Rank(to->layer) < Rank(from->layer)) continue;
    const bool excepted = std::any_of(kIncludeExceptions.begin(), kIncludeExceptions.end(), [&](const IncludeException& x) {
      return x.file == rel && x.header == fs::path(name).filename().string();
    });
    if (excepted) continue;
    out.push_back(where + Name(from->layer) + (from->program.empty() ? "" : " " + from->program) + " includes " +
                  Name(to->layer) + (to->program.empty() ? "" : " " + to->program) + " header " + target);
  }
  // The lower layers are not counted, since the accessors that touch the registers live there.
  if (from->layer == Layer::Board || from->layer == Layer::Program) {
    const std::string ext = fs::path(rel).extension().string();
    if (ext == ".cpp" || ext == ".h" || ext == ".c") {
      // A file without an entry in kRegisterExceptions may have no access at all.
      int allowed = 0;
      for (const auto& x : kRegisterExceptions)
        if (x.file == rel) allowed = x.count;
      const int found = RegisterAccesses(text);
      if (found != allowed)
        out.push_back(rel + ": " + std::to_string(found) + " register accesses outside the library's accessors (" +
                      std::to_string(allowed) + " allowed)");
    }
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "  " + x + "\n";
  return s;
}

// The tree is read once, on first use, and then shared by all tests; planted files are never added
// to it.
const Tree& TheTree() {
  static const Tree t = ReadTree();
  return t;
}

// ---- the rule on planted files ------------------------------------------------------------------

struct Planted {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* file;
  const char* text;
  bool violates;
};

class PlantedFile : public testing::TestWithParam<Planted> {};

// Checks only whether there is any verdict, not which one; the verdicts are printed when the
// expectation fails.
TEST_P(PlantedFile, IsJudgedByTheLayers) {
  const Planted& p = GetParam();
  const auto v = Violations(TheTree(), p.file, p.text);
  EXPECT_EQ(!v.empty(), p.violates) << Join(v);
}

// The headers named here are looked up in the real tree, so a case expected to pass needs each of
// its headers to exist there under a unique name. In program_takes_a_register_reference, two
// references and three casts make five accesses against the three allowed for the shell.
INSTANTIATE_TEST_SUITE_P(
    Layers, PlantedFile,
    testing::Values(
        Planted{"csl_includes_an_rtsl_header", "ssp/soc/CSL/KorvCSL_GPIO.cpp", "#include \"KorvRTSL_NAND.h\"\n", true},
        Planted{"csl_fio_includes_the_mmu", "ssp/soc/CSL/KorvCSL_FIO.cpp", "#include \"KorvRTSL_MMU.h\"\n", false},
        Planted{"another_csl_file_includes_the_mmu", "soc_private/CSL/KorvCSL_PLL.cpp", "#include \"KorvRTSL_MMU.h\"\n", true},
        Planted{"csl_includes_csl_and_the_memory_map", "soc_private/CSL/KorvCSL_PLL.cpp",
                "#include \"KorvCSL_FIO.h\"\n#include \"KorvMemMap.h\"\n", false},
        Planted{"rtsl_includes_the_board", "ssp/soc/RTSL/KorvRTSL_NAND.cpp", "#include \"KorvBSP_SoftReset.h\"\n", true},
        Planted{"library_includes_a_program_header", "soc_private/RTSL/KorvSysInit.cpp", "#include \"KorvBld.h\"\n", true},
        Planted{"board_includes_the_programmer", "bsp/korvcam/KorvBSP_SoftReset.cpp", "#include \"KorvFwProg_HostIf.h\"\n", true},
        Planted{"program_includes_another_program", "ssp/fwprog/src/KorvFlashFwProg_Usb.cpp", "#include \"KorvBld_Shell.h\"\n", true},
        Planted{"programmer_board_file_includes_the_programmer", "bsp/korvcam/fwprog/KorvFlashFwProg_Task.cpp",
                "#include \"KorvFwProg_HostIf.h\"\n", false},
        Planted{"include_of_no_header", "bootloader/bld/KorvBld_Boot.cpp", "#include \"KorvNoSuch.h\"\n", true},
        Planted{"program_writes_a_register_block", "bootloader/bld/KorvBld_Boot.cpp", "_pKorvRCT_Reg->UsbReset |= 1U;\n", true},
        Planted{"program_writes_an_address", "ssp/fwprog/src/KorvFlashFwProg_Usb.cpp",
                "*(volatile uint32_t *)0xE8005000U = 1;\n", true},
        Planted{"board_reads_a_base_address", "bsp/korvcam/KorvBSP_SoftReset.cpp",
                "x = *reinterpret_cast<volatile uint32_t *>(KORV_DDRC_BASE_ADDR);\n", true},
        Planted{"program_takes_a_register_reference", "bootloader/shell/KorvBld_Shell.cpp",
                "volatile uint32_t &Ctrl = x;\nvolatile uint32_t &Other = y;\n"
                "(volatile uint32_t *)(a); (volatile uint32_t *)(b); (volatile uint32_t *)(c);\n", true},
        Planted{"register_in_a_comment", "bootloader/bld/KorvBld_Boot.cpp", "/* _pKorvRCT_Reg->UsbReset */\n// KORV_DDRC_BASE_ADDR\n", false},
        Planted{"program_calls_an_accessor", "bootloader/bld/KorvBld_Boot.cpp", "KorvCSL_RctAssertUsbReset();\n", false},
        Planted{"library_writes_its_registers", "ssp/soc/RTSL/KorvRTSL_USB.cpp", "_pKorvRCT_Reg->UsbReset |= 1U;\n", false},
        Planted{"file_in_no_layer", "tools/KorvX.cpp", "\n", true}),
    [](const testing::TestParamInfo<Planted>& i) { return std::string(i.param.name); });

// ---- the rule on the tree -----------------------------------------------------------------------

TEST(Layers, TheTreeHasEveryLayer) {
  // Comes before the first use of TheTree in this test, so a wrong path fails with the folder's
  // name and not with an exception from ReadTree.
  ASSERT_TRUE(fs::is_directory(kFirmware)) << kFirmware;
  std::map<Layer, int> files;
  for (const auto& [rel, text] : TheTree().sources)
    if (const auto p = Classify(rel)) files[p->layer]++;
  // Guards the other tests against passing on an empty or moved tree. A layer without files gets a
  // zero from the map's operator[].
  for (Layer l : {Layer::MemMap, Layer::Comsvc, Layer::Formats, Layer::Csl, Layer::Rtsl, Layer::Chips, Layer::Board,
                  Layer::Program})
    EXPECT_GT(files[l], 0) << "no file of layer " << Name(l) << " under " << kFirmware;
}

// Collects the verdicts on all files before failing, so one run lists every one of them.
TEST(Layers, IncludesAndRegisterAccessesFollowTheLayers) {
  std::vector<std::string> all;
  for (const auto& [rel, text] : TheTree().sources)
    for (auto& v : Violations(TheTree(), rel, text)) all.push_back(v);
  EXPECT_TRUE(all.empty()) << Join(all);
}

TEST(Layers, EveryExceptionIsStillNeeded) {
  const Tree& t = TheTree();
  for (const auto& x : kIncludeExceptions) {
    const auto it = t.sources.find(x.file);
    ASSERT_NE(it, t.sources.end()) << x.file;
    // The dot of the header name is escaped to match only itself, and a folder in front of the
    // name is accepted, as in Violations.
    const std::regex inc("#\\s*include\\s*\"([^\"]*/)?" + std::regex_replace(x.header, std::regex(R"(\.)"), "\\.") + "\"");
    EXPECT_TRUE(std::regex_search(StripComments(it->second), inc)) << x.file << " no longer includes " << x.header;
  }
  for (const auto& x : kRegisterExceptions) {
    const auto it = t.sources.find(x.file);
    ASSERT_NE(it, t.sources.end()) << x.file;
    // Any access will do here; the exact count is checked when Violations runs over the tree.
    EXPECT_GT(RegisterAccesses(it->second), 0) << x.file << " no longer touches memory by itself";
  }
}

}  // namespace
