#include "packer/program.h"

#include <stdio.h>

#include "package/check_value.h"
#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"

namespace packer {

const char UPDATER_PROGRAM_HINT[] = "build/windows/app/orvale_updater.exe";

namespace {

uint32_t U32At(const std::string& bytes, uint64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string Hex32(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// What the Windows loader refuses in how a 32-bit image lies in memory: its
// alignments, its sections in order without overlap, each on a multiple of
// the section alignment, and SizeOfImage covering them all. "" when nothing.
std::string MemoryLayoutFault(const std::string& head, const pe::Image& image) {
  const uint64_t optional = image.header_offset + 24;
  const uint32_t section_alignment = U32At(head, optional + 32);
  const uint32_t file_alignment = U32At(head, optional + 36);
  const uint32_t size_of_image = U32At(head, optional + 56);
  if (!PowerOfTwo(section_alignment)) {
    return "its section alignment (" + Hex32(section_alignment) + ") is not a power of two";
  }
  if (!PowerOfTwo(file_alignment) || file_alignment > section_alignment ||
      (section_alignment >= 4096 && (file_alignment < 512 || file_alignment > 65536))) {
    return "its file alignment (" + Hex32(file_alignment) + ") is not a power of two from 512 to 65,536 and at " +
           "most its section alignment (" + Hex32(section_alignment) + ")";
  }
  auto aligned = [&](uint64_t value) {
    return (value + section_alignment - 1) / section_alignment * section_alignment;
  };
  uint64_t end = aligned(image.size_of_headers);  // in memory, of the headers and the sections so far
  std::string before = "the headers";
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const pe::Section& section = image.sections[i];
    const std::string which = "section " + std::to_string(i + 1) + " " + Quoted(section.name);
    if (section.virtual_address % section_alignment != 0) {
      return which + " starts at " + Hex32(section.virtual_address) +
             ", not at a multiple of the section alignment (" + Hex32(section_alignment) + ")";
    }
    if (section.virtual_address < end) {
      return which + " starts at " + Hex32(section.virtual_address) + ", inside " + before + ", which end at " +
             Hex32(end) + ": sections overlap or are out of order";
    }
    const uint32_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
    end = aligned(uint64_t{section.virtual_address} + extent);
    before = which;
  }
  if (size_of_image < end) {
    return "its SizeOfImage (" + Hex32(size_of_image) + ") is smaller than its headers and sections need (" +
           Hex32(end) + ")";
  }
  return "";
}

}  // namespace

std::string ImageProblem(const std::string& path, const std::string& head, pe::Image* image,
                         const std::string& advice) {
  const std::string& give = advice;
  std::string problem;
  if (!pe::ParseImage(head, image, &problem)) {
    return path + " is not a Windows program (" + problem + "); " + give;
  }
  if (image->machine != pe::MACHINE_I386 || image->magic != pe::MAGIC_PE32) {
    char machine[8];
    snprintf(machine, sizeof machine, "0x%04X", image->machine);
    return path + " is a program for another machine (" + machine +
           (image->magic == pe::MAGIC_PE32 ? "" : ", 64-bit") + "), not a 32-bit x86 one; " + give;
  }
  if (image->subsystem != pe::SUBSYSTEM_WINDOWS_GUI) {
    return path + " is a program for another subsystem (" + std::to_string(image->subsystem) +
           ") than the Windows GUI; " + give;
  }
  const std::string fault = MemoryLayoutFault(head, *image);
  if (!fault.empty()) return path + ": Windows would not start it: " + fault + "; " + give;
  if (image->end > PACKAGE_OFFSET) {
    return path + ": its image ends at offset " + std::to_string(image->end) + "; it must end at or before " +
           std::to_string(PACKAGE_OFFSET) + ", where the package starts";
  }
  return "";
}

// Why `head` (the first bytes of the file at `path`, up to 65,552 of them) and
// `file_size` are not an unpacked, unsigned updater program that the package
// can follow, as one line that says what to do; "" when they are.
std::string ProgramProblem(const std::string& path, const std::string& head, uint64_t file_size) {
  pe::Image image;
  std::string problem = ImageProblem(path, head, &image, "give the updater, " + std::string(UPDATER_PROGRAM_HINT));
  if (!problem.empty()) return problem;
  if (head.size() >= PACKAGE_DIRECTORY_OFFSET &&
      head.compare(PACKAGE_OFFSET, sizeof(PackFileHeader::signature), PACKAGE_SIGNATURE) == 0) {
    return path + " already holds a package; give the unpacked updater, " + UPDATER_PROGRAM_HINT;
  }
  if (pe::CertificateTable(image).size != 0) {
    return path + " is signed; appending the package would break the signature: pack the unsigned program, " +
           "then sign the packed file";
  }
  // The check block lies in the padding, just before the package.
  if (image.end > CHECK_BLOCK_OFFSET) {
    return path + ": its image ends at offset " + std::to_string(image.end) + "; it must end at or before " +
           std::to_string(CHECK_BLOCK_OFFSET) + ", where the package's check block starts";
  }
  // Bytes after the image would end up where the padding before the package goes.
  bool only_zeros = file_size <= PACKAGE_OFFSET;
  for (uint64_t at = image.end; only_zeros && at < head.size(); ++at) only_zeros = head[at] == '\0';
  if (!only_zeros) {
    return path + " has " + Counted(file_size - image.end, "byte", "bytes") + " after its image, which ends at " +
           std::to_string(image.end) + "; give the program as the linker made it, " + UPDATER_PROGRAM_HINT;
  }
  return "";
}

// Whether the program's manifest (type 24, id 1) asks for administrator rights.
bool AsksForAdministrator(const std::string& head) {
  pe::Image image;
  std::vector<pe::Resource> resources;
  std::string problem;
  if (!pe::ParseImage(head, &image, &problem) || !pe::Resources(head, image, &resources, &problem)) {
    return false;
  }
  for (const pe::Resource& resource : resources) {
    std::vector<pe::ManifestElement> elements;
    if (resource.type != pe::RESOURCE_MANIFEST || resource.id != pe::RESOURCE_PROCESS_MANIFEST ||
        !pe::ManifestElements(resource.data, &elements, &problem)) {
      continue;
    }
    for (const pe::ManifestElement& element : elements) {
      if (element.name == "requestedExecutionLevel" &&
          pe::AttributeOf(element, "level") == "requireAdministrator") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace packer
