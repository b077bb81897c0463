/*
 * Computes CRC-32 eight bytes per step, and uses it for the value over the package head and to
 * make and recognise the check block. The first Crc32 call builds the tables, and every later call
 * uses them.
 */
#include "package/check_value.h"

#include <string.h>

namespace {

// table[0] is the classic byte-at-a-time table; table[k][b] is the CRC of
// byte b followed by k zero bytes, so that eight bytes are folded in one step.
uint32_t g_table[8][256];
bool g_table_made = false;

void MakeTables() {
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    // 0u - (crc & 1u) is all ones when the low bit is set, so the polynomial is XORed in without a
    // branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    g_table[0][b] = crc;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    // The value for k-1 zero bytes, shifted by eight more bits with its low byte folded through
    // table[0], gains one more zero byte.
    for (int k = 1; k < 8; ++k) g_table[k][b] = (g_table[k - 1][b] >> 8) ^ g_table[0][g_table[k - 1][b] & 0xFF];
  }
  g_table_made = true;
}

uint32_t Load32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  if (!g_table_made) MakeTables();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Inverting the value on entry and on exit lets a finished value be passed back in as crc:
  // Crc32(Crc32(0, a), b) is the CRC of a followed by b.
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t low = Load32(p) ^ crc;
    const uint32_t high = Load32(p + 4);
    crc = g_table[7][low & 0xFF] ^ g_table[6][(low >> 8) & 0xFF] ^ g_table[5][(low >> 16) & 0xFF] ^
          g_table[4][low >> 24] ^ g_table[3][high & 0xFF] ^ g_table[2][(high >> 8) & 0xFF] ^
          g_table[1][(high >> 16) & 0xFF] ^ g_table[0][high >> 24];
  }
  for (; size > 0; --size, ++p) crc = (crc >> 8) ^ g_table[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

uint32_t HeadCheck(const PackageHead& head, uint32_t count) {
  uint32_t crc = Crc32(0, &head.header, sizeof head.header);
  for (uint32_t i = 0; i < count && i < MAX_PACKAGE_ENTRIES; ++i) {
    crc = Crc32(crc, &head.directory[i], offsetof(PackFileEntry, reserved));
  }
  return crc;
}

bool CheckBlockIsPresent(const PackageCheckBlock& block) {
  return memcmp(block.mark, CHECK_BLOCK_MARK, sizeof block.mark) == 0 &&
         Crc32(0, &block, offsetof(PackageCheckBlock, block_check)) == block.block_check;
}

void MakeCheckBlock(const PackageHead& head, const uint32_t* entry_checks, PackageCheckBlock* block) {
  // Zeroing first leaves every unused entry check at zero, so block_check covers only defined
  // bytes.
  memset(block, 0, sizeof *block);
  memcpy(block->mark, CHECK_BLOCK_MARK, sizeof block->mark);
  // Clamping keeps a header count above MAX_PACKAGE_ENTRIES from indexing past entry_checks.
  const uint32_t count =
      head.header.entry_count < MAX_PACKAGE_ENTRIES ? head.header.entry_count : MAX_PACKAGE_ENTRIES;
  block->entry_count = count;
  block->head_check = HeadCheck(head, count);
  for (uint32_t i = 0; i < count; ++i) block->entry_checks[i] = entry_checks[i];
  block->block_check = Crc32(0, block, offsetof(PackageCheckBlock, block_check));
}
