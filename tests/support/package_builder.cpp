/*
 * Builds the byte images of update packages, and of executables that carry them, for tests.
 * PackageBuilder keeps its directory records and its data area apart, and Build joins them: a
 * 12-byte signature, a 32-bit count, one 32-byte record per entry, then the data. Record offsets
 * count from the start of the data area. ExecutableWithPackage pads an image with zeros up to
 * PACKAGE_OFFSET. ExecutableWithCheckedPackage also puts the CRC-32 check block from CheckBlockFor
 * just before the package. Fields of the wrong size are reported as non-fatal gtest failures.
 */
#include "tests/support/package_builder.h"

#include <gtest/gtest.h>

#include "package/package.h"

std::string LittleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// With count_set_ false, Build writes the number of records as the count.
PackageBuilder::PackageBuilder() : signature_(PACKAGE_SIGNATURE), count_set_(false), count_(0) {}

uint32_t PackageBuilder::AddData(const std::string& bytes) {
  // The offset is taken before the append: after 5 bytes of data, the next bytes start at 5.
  uint32_t offset = static_cast<uint32_t>(data_.size());
  data_ += bytes;
  return offset;
}

PackageBuilder& PackageBuilder::AddRecord(const std::string& name, uint32_t offset, uint32_t size,
                                          const std::string& reserved) {
  // A longer name is cut to 16 bytes by Build, but a reserved field of another length shifts every
  // record after it.
  EXPECT_LE(name.size(), 16u) << "a name field is 16 bytes";
  EXPECT_EQ(reserved.size(), 8u) << "the reserved field is 8 bytes";
  records_.push_back(Record{name, offset, size, reserved});
  return *this;
}

PackageBuilder& PackageBuilder::AddEntry(const std::string& name, const std::string& data) {
  uint32_t offset = AddData(data);
  return AddRecord(name, offset, static_cast<uint32_t>(data.size()));
}

PackageBuilder& PackageBuilder::SetSignature(const std::string& signature) {
  // Build pads a shorter signature with spaces and cuts a longer one to 12 bytes.
  EXPECT_EQ(signature.size(), 12u) << "the signature is 12 bytes";
  signature_ = signature;
  return *this;
}

PackageBuilder& PackageBuilder::SetEntryCount(uint32_t count) {
  count_set_ = true;
  count_ = count;
  return *this;
}

uint32_t PackageBuilder::DataStart() const {
  return PACKAGE_OFFSET + sizeof(PackFileHeader) +
         static_cast<uint32_t>(records_.size() * sizeof(PackFileEntry));
}

std::string PackageBuilder::Build() const {
  std::string bytes = signature_;
  bytes.resize(12, ' ');
  bytes += LittleEndian32(count_set_ ? count_ : static_cast<uint32_t>(records_.size()));
  for (const Record& record : records_) {
    std::string name = record.name;
    name.resize(16, '\0');
    bytes += name + LittleEndian32(record.offset) + LittleEndian32(record.size) + record.reserved;
  }
  return bytes + data_;
}

std::string ExecutableWithPackage(const std::string& image, const std::string& package) {
  EXPECT_LE(image.size(), PACKAGE_OFFSET) << "the image must end before the package";
  std::string bytes = image;
  bytes.resize(PACKAGE_OFFSET, '\0');
  return bytes + package;
}

uint32_t BitwiseCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is applied only then. "123456789" gives 0xCBF43926.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Reads from the highest byte down, giving little-endian order.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
}  // namespace

std::string CheckBlockFor(const std::string& package) {
  const uint32_t count = U32At(package, 12);
  std::string head = package.substr(0, 16);
  std::string values;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string record = package.substr(16 + 32 * i, 32);
    // Only a record's name, offset and size are covered here, not its 8 reserved bytes.
    head += record.substr(0, 24);
    // Data offsets count from the end of the directory, which is 16 + 32 * count bytes in.
    values += LittleEndian32(BitwiseCrc32(package.substr(16 + 32 * count + U32At(record, 16), U32At(record, 20))));
  }
  // Sixteen slots: 16 + 4 + 4 + 64 + 4 = 92 bytes when there are at most 16 entries.
  values.resize(16 * 4, '\0');
  std::string block = "PackCheck CRC-32" + LittleEndian32(count) + LittleEndian32(BitwiseCrc32(head)) + values;
  // The last value covers the 88 bytes before it.
  return block + LittleEndian32(BitwiseCrc32(block));
}

std::string ExecutableWithCheckedPackage(const std::string& image, const std::string& package) {
  const size_t block_at = PACKAGE_OFFSET - 92;
  EXPECT_LE(image.size(), block_at) << "the image must end before the check block";
  std::string bytes = image;
  bytes.resize(block_at, '\0');
  return bytes + CheckBlockFor(package) + package;
}
