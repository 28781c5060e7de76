// The bootstrap image as built: exactly 4096 bytes, its parts at their fixed offsets, the DRAM
// parameter table's defaults, the boot data block, and no training record.
#include "bst_fixture.h"

#include <korvsim/elf.h>

namespace {

TEST(BootstrapImageTest, SizeAndInterfaceOffsets) {
  const auto& img = bsttest::bootstrapImage();
  ASSERT_EQ(img.size(), 4096u);

  const korvsim::ElfImage elf = korvsim::readElf(bsttest::bootstrapElf());
  EXPECT_EQ(elf.entry, 0xFFFF0000u);
  const std::pair<const char*, uint64_t> parts[] = {
      {"BST_Entry", 0x000},          {"BST_DdrInit", 0x068}, {"BST_RestoreTraining", 0x498},
      {"BST_DramParamTable", 0x618}, {"BST_Empty", 0x6E8},   {"BST_Stage2", 0x6F0},
      {"BST_BootData", 0x930},       {"BST_DramTrainingRecord", 0xE00}};
  for (const auto& [name, off] : parts) {
    auto a = elf.symbols.find(name);
    ASSERT_TRUE(a.has_value()) << name;
    EXPECT_EQ(*a - 0xFFFF0000u, off) << name;
  }
  // The empty routine returns at once.
  EXPECT_EQ(bsttest::le32(img, 0x6E8), 0xD65F03C0u);  // ret
}

TEST(BootstrapImageTest, DramParameterTableDefaults) {
  const uint32_t want[52] = {
      0x1C100000, 0x3F770000, 0x00068300, 0x1F100000, 0x3F770000, 0x00068300, 0x31101000, 0x3F711000,
      0x00028302, 0x00001000, 0x002F080A, 0x002F080A, 0x002F080A, 0x002F080A, 0x0041B9B1, 0x0041B9B1,
      0x0041B9B1, 0x0041B9B1, 0x12F18000, 0x0000B041, 10000,      0x6D002E8F, 0x702862D8, 0x862D2212,
      0x455E9CF3, 0x60000124, 0x000000E4, 0x000000A0, 0x000000A0, 0x000200BC, 0x0B07BB07, 0x00AA7000,
      0xA1FC1200, 0x0468D1A3, 0xC52A54A9, 0x000CE739, 0x00000034, 0x00005C44, 0x00000030, 0x01010044,
      0x01010044, 0x01020024, 0x01020024, 0x01030031, 0x01030031, 0x010B0015, 0x010B0015, 0x010C0014,
      0x010C0014, 0x010D0000, 0x010E0007, 0x010E0007};
  const auto& img = bsttest::bootstrapImage();
  for (int i = 0; i < 52; i++)
    EXPECT_EQ(bsttest::le32(img, 0x618 + 4 * i), want[i]) << "offset 0x" << std::hex << 0x618 + 4 * i;
}

TEST(BootstrapImageTest, BootDataAndZeroAreas) {
  const auto& img = bsttest::bootstrapImage();
  // "KorvantisCamera" and its NUL: exactly 16 bytes.
  const std::string id(reinterpret_cast<const char*>(img.data() + 0x930), 16);
  EXPECT_EQ(id, std::string("KorvantisCamera\0", 16));
  const uint32_t timing[6] = {0x20202020, 0x20202020, 0x20204020, 0x20202020, 0x20202020, 0x20202020};
  for (int i = 0; i < 6; i++) EXPECT_EQ(bsttest::le32(img, 0x940 + 4 * i), timing[i]) << "Timing" << i;
  // 8 zero bytes after the timings, zero up to the record, no record (68 zero bytes), zero to the end.
  for (size_t off : {size_t(0x958), size_t(0x95C)}) EXPECT_EQ(bsttest::le32(img, off), 0u);
  for (size_t off = 0x960; off < 0x1000; off++) ASSERT_EQ(img[off], 0) << "offset 0x" << std::hex << off;
}

}  // namespace
