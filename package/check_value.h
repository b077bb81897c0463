// The check value over a package: a CRC-32 of its header and records and one
// of each entry's data, kept in a marked block that the packer writes in the
// program's zero padding, just before the package. The updater refuses a
// package whose bytes no longer match their values; a package without the
// block (packed before it existed) installs as ever, and an updater that
// knows nothing of the block never reads it.
//
// Pure code: no platform call, no library but the C headers, so that the
// updater and the packer share it.
#ifndef PACKAGE_CHECK_VALUE_H
#define PACKAGE_CHECK_VALUE_H

#include <stddef.h>
#include <stdint.h>

#include "package/format.h"

// CRC-32 as zip and PNG compute it (the reflected polynomial 0xEDB88320,
// all ones before and after): it catches every single flipped bit and every
// burst of up to 32 bits, whatever the length, and any CRC tool can confirm
// a value. `crc` is 0 to start, or the value of the bytes before, to go on.
// Slicing by 8 from tables made on the first call (8 KiB of uninitialised
// data, no bytes of the image): no special instruction is assumed.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// The block, 92 bytes, ending where the package starts. All integers
// little-endian. It counts as present only when its mark and its own check
// value both match: zero padding, or an image that reaches this far, carries
// neither by accident (under 2^-32 for the value alone).
struct PackageCheckBlock {
  char mark[16];                                // CHECK_BLOCK_MARK, no NUL
  uint32_t entry_count;                         // the header's count as packed
  uint32_t head_check;                          // HeadCheck of the header and records as packed
  uint32_t entry_checks[MAX_PACKAGE_ENTRIES];   // Crc32 of each entry's data; zero past entry_count
  uint32_t block_check;                         // Crc32 of the block's bytes before this field
};
static_assert(sizeof(PackageCheckBlock) == 92, "the check block is 92 bytes on disk");

const char CHECK_BLOCK_MARK[16] = {'P', 'a', 'c', 'k', 'C', 'h', 'e', 'c', 'k', ' ', 'C', 'R', 'C', '-', '3', '2'};
const uint32_t CHECK_BLOCK_OFFSET = PACKAGE_OFFSET - static_cast<uint32_t>(sizeof(PackageCheckBlock));

// The value over the header (all 16 bytes) and each of its first `count`
// records' name, offset and size, in directory order. A record's reserved
// bytes are left out: they change nothing, in any package. `count` is at
// most MAX_PACKAGE_ENTRIES.
uint32_t HeadCheck(const PackageHead& head, uint32_t count);

// Whether `block` is a check block: its mark and its own value match.
bool CheckBlockIsPresent(const PackageCheckBlock& block);

// Fills the block for `head` and the entries' values given (one for each of
// head.header.entry_count records, at most MAX_PACKAGE_ENTRIES): the mark,
// the values and its own value.
void MakeCheckBlock(const PackageHead& head, const uint32_t* entry_checks, PackageCheckBlock* block);

#endif  // PACKAGE_CHECK_VALUE_H
