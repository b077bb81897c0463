#include "tests/support/pe_fixture.h"

namespace {

void Put16(std::string* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string* bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// A resource directory that holds one resource, type 24, id 1, language 0,
// whose data follows the tree; `address` is where the section is loaded.
std::string ResourceSection(const std::string& manifest, uint32_t address) {
  std::string tree(3 * 24 + 16, '\0');
  for (uint32_t level = 0; level < 3; ++level) {
    const size_t table = 24 * level;
    Put16(&tree, table + 14, 1);                                     // one entry, by number
    Put32(&tree, table + 16, level == 0 ? 24 : level == 1 ? 1 : 0);  // type, id, language
    // The next table (high bit: a table) or, at the last level, the data entry.
    Put32(&tree, table + 20, level < 2 ? (0x80000000u | (table + 24)) : 72);
  }
  Put32(&tree, 72, address + static_cast<uint32_t>(tree.size()));
  Put32(&tree, 76, static_cast<uint32_t>(manifest.size()));
  return tree + manifest;
}

}  // namespace

std::string ProgramBytes(const ProgramShape& shape) {
  const uint32_t headers = 0x200;
  const uint32_t resources = shape.manifest.empty() ? 0 : 0x200;
  const uint32_t code = shape.size > headers + resources ? shape.size - headers - resources : 0;
  const uint32_t resource_address = 0x1000 + ((code + 0xFFF) & ~0xFFFu);
  const uint32_t image_size = resource_address + (resources ? 0x1000 : 0);
  std::string bytes(headers, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(&bytes, 0x3C, 0x40);
  // "PE\0\0", then the file header: machine, one section, no time stamp, the
  // optional header's size, executable and 32-bit.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  const bool wide = shape.magic == 0x020B;
  const uint32_t optional_size = wide ? 240 : 224;
  Put16(&bytes, 0x44, shape.machine);
  Put16(&bytes, 0x46, resources ? 2 : 1);  // sections
  Put16(&bytes, 0x54, optional_size);
  Put16(&bytes, 0x56, 0x0102);
  const size_t optional = 0x58;
  Put16(&bytes, optional, shape.magic);
  Put32(&bytes, optional + 4, code);      // size of code
  Put32(&bytes, optional + 16, 0x1000);   // entry point
  Put32(&bytes, optional + 20, 0x1000);   // base of code
  if (wide) {
    Put32(&bytes, optional + 24, 0x00400000);  // image base, low half
  } else {
    Put32(&bytes, optional + 28, 0x00400000);
  }
  Put32(&bytes, optional + 32, 0x1000);   // section alignment
  Put32(&bytes, optional + 36, 0x200);    // file alignment
  Put16(&bytes, optional + 40, 4);        // operating system 4.0
  Put16(&bytes, optional + 48, 4);        // subsystem 4.0
  Put32(&bytes, optional + 56, image_size);
  Put32(&bytes, optional + 60, headers);
  Put16(&bytes, optional + 68, shape.subsystem);
  Put16(&bytes, optional + 70, 0x0140);   // DYNAMIC_BASE, NX_COMPAT
  const size_t directories = optional + (wide ? 112 : 96);
  if (wide) {
    Put32(&bytes, optional + 72, 0x100000);  // stack reserve, low half
    Put32(&bytes, optional + 80, 0x1000);
    Put32(&bytes, optional + 88, 0x100000);
    Put32(&bytes, optional + 96, 0x1000);
  } else {
    Put32(&bytes, optional + 72, 0x100000);
    Put32(&bytes, optional + 76, 0x1000);
    Put32(&bytes, optional + 80, 0x100000);
    Put32(&bytes, optional + 84, 0x1000);
  }
  Put32(&bytes, directories - 4, 16);
  Put32(&bytes, directories + 8 * 4, shape.certificate_offset);
  Put32(&bytes, directories + 8 * 4 + 4, shape.certificate_size);
  // The one section: .text, code, readable and executable.
  const size_t section = optional + optional_size;
  bytes.replace(section, 5, ".text");
  Put32(&bytes, section + 8, code);
  Put32(&bytes, section + 12, 0x1000);
  Put32(&bytes, section + 16, code);
  Put32(&bytes, section + 20, code ? headers : 0);
  Put32(&bytes, section + 36, 0x60000020);
  std::string body(code, '\0');
  for (uint32_t i = 0; i < code; ++i) body[i] = static_cast<char>(0xC3 ^ (i * 7));  // bytes that are not zero
  if (!resources) return bytes + body;

  // The second section: .rsrc, initialised data, readable; the resource
  // directory entry points at it.
  const std::string tree = ResourceSection(shape.manifest, resource_address);
  Put32(&bytes, directories + 8 * 2, resource_address);
  Put32(&bytes, directories + 8 * 2 + 4, static_cast<uint32_t>(tree.size()));
  bytes.replace(section + 40, 5, ".rsrc");
  Put32(&bytes, section + 40 + 8, static_cast<uint32_t>(tree.size()));
  Put32(&bytes, section + 40 + 12, resource_address);
  Put32(&bytes, section + 40 + 16, resources);
  Put32(&bytes, section + 40 + 20, headers + code);
  Put32(&bytes, section + 40 + 36, 0x40000040);
  std::string resource_data = tree;
  resource_data.resize(resources, '\0');  // the manifest must fit in the section
  return bytes + body + resource_data;
}
