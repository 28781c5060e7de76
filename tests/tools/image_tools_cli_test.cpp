// The image tools as a user types them: help, refusals with one line and their exit status, the
// package folder created, bodies that are no body files refused, dates checked against the
// calendar.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KorvFwImg_Header.h"
#include "run_command.h"

namespace fs = std::filesystem;
using korvtest::runCommand;
using korvtest::toolPath;

namespace {

class ImageToolsCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run in parallel out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("korv_tools_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // For a parameterised test the name holds a slash, as in
        // OneLineNoAbortNothingWritten/MkimgNoLeapDay, so the folder is two levels deep and needs
        // create_directories.
        fs::create_directories(dir);
        body = (dir / "body.bin").string();
        // These nine characters are the usual CRC-32 check input, whose result is 0xCBF43926; the
        // package test relies on both the length and that value. The temporary stream closes at
        // the end of the statement, so the bytes are on disk before a tool opens the file.
        std::ofstream(body) << "123456789";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A missing or short file yields an all-zero header, so the field checks of the caller fail
    // (ImgLen 0 instead of 9) and nothing is read past the end of the bytes.
    static KORV_IMG_HEADER header(const fs::path& p) {
        auto bytes = read(p);
        KORV_IMG_HEADER h{};
        if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }

    fs::path dir;
    // Kept as a string because the tests join it into arguments such as "sys=" + body +
    // ",mem=0x20000".
    std::string body;
};

TEST_F(ImageToolsCli, HelpGoesToStdoutWithExitZero) {
    for (const char* tool : {"korv_mkimg", "korv_mkpkg"}) {
        for (const char* opt : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(tool) + " " + opt);
            auto r = runCommand({toolPath(tool), opt});
            EXPECT_EQ(r.exitCode, 0);
            // Help that was asked for is normal output, so stderr has to stay empty as well.
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("usage: " + std::string(tool)), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
        }
    }
}

TEST_F(ImageToolsCli, PackageFolderIsCreatedWithTheImages) {
    // Neither "new" nor "pkg" exists yet, so the tool has to create both levels.
    fs::path pkg = dir / "new" / "pkg";
    auto r = runCommand({toolPath("korv_mkpkg"), "-o", pkg.string(), "--version", "2.3", "--date", "2024-02-29",
                         "sys=" + body + ",mem=0x20000,flag=9", "bst=gen:100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    KORV_IMG_HEADER h = header(pkg / "sys.img");
    EXPECT_EQ(h.Magic, KORV_IMG_MAGIC);
    EXPECT_EQ(h.ImgLen, 9u);
    EXPECT_EQ(h.Crc32, 0xCBF43926u);
    // Version 2.3 is packed with the major number in the upper 16 bits and the minor in the lower:
    // 2 << 16 | 3.
    EXPECT_EQ(h.VerNum, 0x00020003u);
    // The year takes the upper 16 bits, then one byte each for month and day: 0x07E8 is 2024, 0x02
    // is February, 0x1D is 29. The leap day also shows that a valid 29 February is accepted, the
    // counterpart of the 2023-02-29 refusal below.
    EXPECT_EQ(h.VerDate, 0x07E8021Du);
    EXPECT_EQ(h.MemAddr, 0x20000u);
    // "gen:100" asks for a body of 100 bytes made by the tool, with no input file.
    EXPECT_EQ(header(pkg / "bst.img").ImgLen, 100u);
    auto manifest = read(pkg / "korv_fwprog_package.h");
    std::string text(manifest.begin(), manifest.end());
    // The manifest defines the macro for absent kinds too: 1 for sys, which was given, and 0 for
    // bld, which was not.
    EXPECT_NE(text.find("#define KORV_PKG_HAS_SYS 1"), std::string::npos) << text;
    EXPECT_NE(text.find("#define KORV_PKG_HAS_BLD 0"), std::string::npos) << text;
}

TEST_F(ImageToolsCli, ImageFolderIsCreated) {
    fs::path out = dir / "a" / "b" / "x.img";
    auto r = runCommand({toolPath("korv_mkimg"), "--body", body, "-o", out.string(), "--version", "1.0",
                         "--date", "2023-06-10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header takes 256 bytes in front of the nine body bytes, 265 in all.
    EXPECT_EQ(read(out).size(), 256u + 9u);
}

// One refusal: the tool, its arguments ({DIR} and {BODY} are replaced), the exit status and the
// first line on stderr. Nothing is written.
struct Refusal {
    // Becomes the suffix of the GoogleTest name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char* name;
    const char* tool;
    // Without the program path, which the test puts in front.
    std::vector<std::string> args;
    int exitCode;
    // Given without its newline; the placeholders are replaced here just as in the arguments.
    const char* firstLine;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal; failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Inherits the fixture as well as the parameter, so every case starts with its own new folder and
// body file.
class ImageToolsRefuse : public ImageToolsCli, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageToolsRefuse, OneLineNoAbortNothingWritten) {
    const Refusal& c = GetParam();
    // An image to give as a body: the tools must not put a second header on it.
    ASSERT_EQ(runCommand({toolPath("korv_mkimg"), "--body", body, "-o", (dir / "made.img").string(), "--version",
                          "1.0", "--date", "2023-06-10"})
                  .exitCode,
              0);
    // Works on a copy and replaces each key until none is left, which ends because the inserted
    // paths do not contain the keys. "{BODY}/pkg" becomes the path of body.bin followed by "/pkg".
    auto expand = [&](std::string a) {
        for (auto [key, val] : {std::pair<std::string, std::string>{"{DIR}", dir.string()}, {"{BODY}", body}}) {
            for (size_t p; (p = a.find(key)) != std::string::npos;) a.replace(p, key.size(), val);
        }
        return a;
    };
    std::vector<std::string> argv = {toolPath(c.tool)};
    for (const std::string& a : c.args) argv.push_back(expand(a));
    auto r = runCommand(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // If stderr has no newline, find gives npos and the whole text is compared; empty stderr gives
    // an empty line, which matches no case.
    std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, expand(c.firstLine));
    // These are the output names the cases use, so a new case that writes elsewhere needs its own
    // check here.
    EXPECT_FALSE(fs::exists(dir / "out.img"));
    EXPECT_FALSE(fs::exists(dir / "pkg" / "sys.img"));
}

// Status 2 marks an argument that is wrong in itself (date, kind, size, no body); status 1 marks a
// body or output folder that the file system rules out or that is already an image. The
// unknown-kind case puts a valid sys first, so it also proves that sys.img is not written before
// the later argument is refused. The generated size is one byte over the limit: 268435456 is 256
// MiB. The last case asks for a folder below body.bin, a regular file, hence "Not a directory".
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageToolsRefuse,
    ::testing::Values(
        Refusal{"MkimgDirectoryBody", "korv_mkimg",
                {"--body", "{DIR}", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "2024-01-01"}, 1,
                "korv_mkimg: {DIR} is a directory, not a body file"},
        Refusal{"MkimgImageAsBody", "korv_mkimg",
                {"--body", "{DIR}/made.img", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "2024-01-01"}, 1,
                "korv_mkimg: {DIR}/made.img is already an image (it starts with an image header): give its body"},
        Refusal{"MkimgMissingBody", "korv_mkimg",
                {"--body", "{DIR}/none.bin", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "2024-01-01"}, 1,
                "korv_mkimg: cannot read {DIR}/none.bin: no such file"},
        Refusal{"MkimgTwoDigitYear", "korv_mkimg",
                {"--body", "{BODY}", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "24/01/01"}, 2,
                "korv_mkimg: bad date: 24/01/01 (YEAR-MONTH-DAY: a four-digit year, a day the month has)"},
        Refusal{"MkimgThirtiethOfFebruary", "korv_mkimg",
                {"--body", "{BODY}", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "2024-02-30"}, 2,
                "korv_mkimg: bad date: 2024-02-30 (YEAR-MONTH-DAY: a four-digit year, a day the month has)"},
        Refusal{"MkimgNoLeapDay", "korv_mkimg",
                {"--body", "{BODY}", "-o", "{DIR}/out.img", "--version", "1.0", "--date", "2023-02-29"}, 2,
                "korv_mkimg: bad date: 2023-02-29 (YEAR-MONTH-DAY: a four-digit year, a day the month has)"},
        Refusal{"MkpkgDirectoryBody", "korv_mkpkg", {"-o", "{DIR}/pkg", "sys={DIR}"}, 1,
                "korv_mkpkg: sys: {DIR} is a directory, not a body file"},
        Refusal{"MkpkgImageAsBody", "korv_mkpkg", {"-o", "{DIR}/pkg", "sys={DIR}/made.img"}, 1,
                "korv_mkpkg: sys: {DIR}/made.img is already an image (it starts with an image header): give its body"},
        Refusal{"MkpkgUnknownKindListsTheKinds", "korv_mkpkg", {"-o", "{DIR}/pkg", "sys=gen:10", "boot=gen:10"}, 2,
                "korv_mkpkg: unknown image kind boot (kinds: bst bld pba atf hyp sys rom dsp lnx dtb rfs)"},
        Refusal{"MkpkgBadDate", "korv_mkpkg", {"-o", "{DIR}/pkg", "--date", "2024-02-30", "sys=gen:10"}, 2,
                "korv_mkpkg: bad date: 2024-02-30 (YEAR-MONTH-DAY: a four-digit year, a day the month has)"},
        Refusal{"MkpkgGeneratedBodyOverTheDevice", "korv_mkpkg", {"-o", "{DIR}/pkg", "sys=gen:268435457"}, 2,
                "korv_mkpkg: bad generated body gen:268435457: at most 268435456 bytes (the whole device)"},
        Refusal{"MkpkgNoBody", "korv_mkpkg", {"-o", "{DIR}/pkg", "sys=,mem=0x100"}, 2,
                "korv_mkpkg: sys: no body given (KIND=FILE or KIND=gen:SIZE)"},
        Refusal{"MkpkgOutputUnderAFile", "korv_mkpkg", {"-o", "{BODY}/pkg", "sys=gen:10"}, 1,
                "korv_mkpkg: cannot create the folder {BODY}/pkg: Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
