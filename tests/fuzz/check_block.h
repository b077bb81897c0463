// The fuzzers' own reading and writing of the check block before a package:
// CRC-32 bit by bit, the block's fields by their offsets, written apart from
// the product's code so that the two can disagree.
#ifndef TESTS_FUZZ_CHECK_BLOCK_H
#define TESTS_FUZZ_CHECK_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

const size_t kPackageAt = 65536;
const size_t kBlockSize = 92;
const size_t kBlockAt = kPackageAt - kBlockSize;
const char kBlockMark[] = "PackCheck CRC-32";  // 16 bytes, without its NUL

inline uint32_t Crc32(const std::string& bytes, uint32_t crc = 0) {
  crc = ~crc;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline uint32_t Load32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

inline std::string Store32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The bytes of `exe` in [at, at + size), cut at its end.
inline std::string Span(const std::string& exe, uint64_t at, uint64_t size) {
  if (at >= exe.size()) return std::string();
  return exe.substr(static_cast<size_t>(at), static_cast<size_t>(size < exe.size() - at ? size : exe.size() - at));
}

// Writes over the 92 bytes before the package the block a packer would make
// for the bytes that lie at kPackageAt (as far as the file holds them): its
// mark, the count as the header gives it, the value over the header and each
// of the first (at most 16) records' 24 bytes of name, offset and size, each
// such entry's value, and its own value. A file too short keeps its bytes.
inline void WriteCheckBlock(std::string* exe) {
  if (exe->size() < kPackageAt) return;
  const uint32_t count = exe->size() >= kPackageAt + 16 ? Load32(*exe, kPackageAt + 12) : 0;
  const uint32_t records = count < 16 ? count : 16;
  std::string head = Span(*exe, kPackageAt, 16);
  std::string values;
  const uint64_t data_start = kPackageAt + 16 + 32ull * count;
  for (uint32_t i = 0; i < records; ++i) {
    const std::string record = Span(*exe, kPackageAt + 16 + 32 * i, 32);
    head += record.substr(0, 24);
    const uint32_t value = record.size() == 32 ? Crc32(Span(*exe, data_start + Load32(record, 16), Load32(record, 20)))
                                               : 0;
    values += Store32(value);
  }
  values.resize(64, '\0');
  std::string block = std::string(kBlockMark, 16) + Store32(count) + Store32(Crc32(head)) + values;
  block += Store32(Crc32(block));
  exe->replace(kBlockAt, kBlockSize, block);
}

// Damage given by four bytes: a position from kBlockAt (three bytes, low
// first) and the bits to flip there; none past the file's end.
inline void Damage(std::string* exe, const std::string& four) {
  const size_t at = kBlockAt + (static_cast<unsigned char>(four[0]) | static_cast<unsigned char>(four[1]) << 8 |
                                static_cast<unsigned char>(four[2]) << 16);
  if (at < exe->size()) (*exe)[at] ^= four[3];
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_CHECK_BLOCK_H
