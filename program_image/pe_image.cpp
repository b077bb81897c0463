/*
 * Parses a Portable Executable image held in memory, and reads the XML of an embedded manifest.
 * ParseImage checks the MZ and PE headers and fills an Image with header fields, data directories
 * and the section table. ImportedDlls and Resources take that Image together with the same bytes,
 * and turn the directories' relative virtual addresses into file offsets through FileOffsetOf.
 * Resources walks the three levels of the resource tree: type, then id, then language.
 * ManifestElements is a small XML reader that yields each element's depth, local name, resolved
 * namespace and attributes, and AttributeOf looks one of those up; ParseImage, ImportedDlls,
 * Resources and ManifestElements return false with a sentence in `problem` on input they cannot
 * accept.
 */
#include "program_image/pe_image.h"

namespace pe {

namespace {

// Little-endian, with no bounds check, so `at + 1` must lie inside `bytes`; the bytes 0x34 0x12
// give 0x1234.
uint16_t U16(const std::string& bytes, uint64_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Two little-endian halves, low half first: the bytes 78 56 34 12 give 0x12345678; `at + 3` must
// lie inside `bytes`.
uint32_t U32(const std::string& bytes, uint64_t at) {
  return static_cast<uint32_t>(U16(bytes, at)) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

// The file offset of a relative virtual address, through the section that holds it.
bool FileOffsetOf(const Image& image, uint32_t address, uint64_t* offset) {
  // The first section whose range holds the address wins.
  for (const Section& section : image.sections) {
    // The range is the larger of the two sizes, so an address in the zero-filled tail
    // (virtual_size above raw_size) is still matched to its section and then refused below.
    // Example: virtual_address 0x1000, raw_size 0x200, raw_offset 0x400; address 0x1100 gives
    // offset 0x500, while 0x1300 is 0x300 inside and returns false.
    uint32_t extent = section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
    // Comparing the difference, rather than adding extent to virtual_address, keeps the 32-bit sum
    // from wrapping.
    if (address >= section.virtual_address && address - section.virtual_address < extent) {
      uint32_t inside = address - section.virtual_address;
      if (inside >= section.raw_size) return false;  // in memory only
      *offset = uint64_t{section.raw_offset} + inside;
      return true;
    }
  }
  return false;
}

// One entry of a resource directory table: a number (or, high bit set, a
// string's place) and the place of what it leads to.
struct TableEntry {
  uint32_t name;
  // With the high bit set, the low bits are the place of another table; without it, they are the
  // place of a 16-byte data entry.
  uint32_t target;
};

const uint32_t HIGH_BIT = 0x80000000;

// The entries of the resource directory table at `offset` into the resource
// directory that starts at file offset `base` and ends at `end`.
bool ReadTable(const std::string& bytes, uint64_t base, uint64_t end, uint32_t offset,
               std::vector<TableEntry>* entries, std::string* problem) {
  entries->clear();
  // A table starts with a 16-byte header whose last four bytes count its named and its numbered
  // entries.
  if (base + offset + 16 > end) {
    *problem = "a resource table lies outside the resource directory";
    return false;
  }
  const uint64_t at = base + offset;
  // Both counts are summed, and 8-byte entries follow the header: a count of 3 needs 16 + 24 = 40
  // bytes before `end`.
  const uint32_t count = uint32_t{U16(bytes, at + 12)} + U16(bytes, at + 14);
  if (at + 16 + 8ull * count > end) {
    *problem = "a resource table runs past the resource directory";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    entries->push_back(TableEntry{U32(bytes, at + 16 + 8 * i), U32(bytes, at + 20 + 8 * i)});
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The namespace that `prefix` ("" for the default) stands for in the
// declarations in scope, innermost last; false when none declares it.
bool NamespaceOf(const std::vector<std::pair<std::string, std::string>>& scope, const std::string& prefix,
                 std::string* name_space) {
  // Walks from the back, because declarations are pushed as elements open, so an inner declaration
  // of a prefix hides an outer one.
  for (size_t i = scope.size(); i-- > 0;) {
    if (scope[i].first == prefix) {
      *name_space = scope[i].second;
      return true;
    }
  }
  *name_space = "";
  // With no declaration, the default prefix still resolves to no namespace, while a named prefix
  // fails.
  return prefix.empty();
}

}  // namespace

bool ParseImage(const std::string& bytes, Image* image, std::string* problem) {
  *image = Image();
  // 0x40 bytes are needed so that the header offset at 0x3C can be read.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
    *problem = "no MZ header";
    return false;
  }
  const uint64_t header = U32(bytes, 0x3C);
  // The "PE\0\0" signature is followed by the 20-byte file header, so 24 bytes must fit.
  if (header + 24 > bytes.size() || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
    *problem = "no PE header";
    return false;
  }
  image->header_offset = static_cast<uint32_t>(header);
  image->machine = U16(bytes, header + 4);
  const uint16_t section_count = U16(bytes, header + 6);
  image->time_stamp = U32(bytes, header + 8);
  const uint16_t optional_size = U16(bytes, header + 20);
  image->characteristics = U16(bytes, header + 22);

  // The optional header: PE32 and PE32+ differ only in where the directories start.
  const uint64_t optional = header + 24;
  // At least two bytes are needed for the magic that decides the layout.
  if (optional_size < 2 || optional + optional_size > bytes.size()) {
    *problem = "the optional header is cut short";
    return false;
  }
  image->magic = U16(bytes, optional);
  // Any magic other than MAGIC_PE32 is read with the PE32+ layout.
  const uint64_t directories = image->magic == MAGIC_PE32 ? 96 : 112;
  if (optional_size < directories) {
    *problem = "the optional header is cut short";
    return false;
  }
  image->size_of_headers = U32(bytes, optional + 60);
  image->subsystem = U16(bytes, optional + 68);
  image->dll_characteristics = U16(bytes, optional + 70);
  // The count of directories is the four bytes just before them, at 92 or 108.
  uint32_t directory_count = U32(bytes, optional + directories - 4);
  // Example: a PE32+ optional header of 240 bytes holds (240 - 112) / 8 = 16 directories, so a
  // count of 17 is refused.
  if (directory_count > (optional_size - directories) / 8) {
    *problem = "the optional header announces more directories than it holds";
    return false;
  }
  for (uint32_t i = 0; i < directory_count; ++i) {
    const uint64_t at = optional + directories + 8 * i;
    image->directories.push_back(Directory{U32(bytes, at), U32(bytes, at + 4)});
  }

  // The section table follows the optional header at the size that header declares, not the size
  // its directories would need.
  const uint64_t table = optional + optional_size;
  if (table + 40ull * section_count > bytes.size()) {
    *problem = "the section table is cut short";
    return false;
  }
  // `end` begins at the declared header size and grows to the furthest end of any section's raw
  // data; a section with no raw data leaves it alone.
  image->end = image->size_of_headers;
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t at = table + 40ull * i;
    Section section;
    section.name = bytes.substr(at, 8);
    // A name is cut at its first NUL; one that fills all 8 bytes has none and is kept whole.
    section.name.resize(section.name.find('\0') == std::string::npos ? 8 : section.name.find('\0'));
    section.virtual_size = U32(bytes, at + 8);
    section.virtual_address = U32(bytes, at + 12);
    section.raw_size = U32(bytes, at + 16);
    section.raw_offset = U32(bytes, at + 20);
    section.characteristics = U32(bytes, at + 36);
    if (section.raw_size > 0 && uint64_t{section.raw_offset} + section.raw_size > image->end) {
      image->end = uint64_t{section.raw_offset} + section.raw_size;
    }
    image->sections.push_back(section);
  }
  // Example: SizeOfHeaders 0x400 and one section at raw_offset 0x400 of size 0x200 give `end`
  // 0x600, so a section table reaching past 0x600 is refused.
  if (table + 40ull * section_count > image->end) {
    *problem = "the headers run past the size they declare";
    return false;
  }
  return true;
}

// Returns {0, 0} when the image has too few directories. The entry is returned as stored; the PE
// format holds a file offset there, not a relative virtual address.
Directory CertificateTable(const Image& image) {
  if (image.directories.size() <= static_cast<size_t>(DIRECTORY_CERTIFICATE)) return Directory{0, 0};
  return image.directories[DIRECTORY_CERTIFICATE];
}

// An absent or empty import directory gives an empty list and true.
bool ImportedDlls(const std::string& bytes, const Image& image, std::vector<std::string>* dlls,
                  std::string* problem) {
  dlls->clear();
  if (image.directories.size() <= static_cast<size_t>(DIRECTORY_IMPORT) ||
      image.directories[DIRECTORY_IMPORT].size == 0) {
    return true;
  }
  uint64_t at = 0;
  if (!FileOffsetOf(image, image.directories[DIRECTORY_IMPORT].address, &at)) {
    *problem = "the import directory lies in no section";
    return false;
  }
  // Import descriptors are 20 bytes each, and the list ends at one that is all zero; the loop ends
  // because every pass moves 20 bytes on and fails once past the end of the file.
  for (;; at += 20) {
    if (at + 20 > bytes.size()) {
      *problem = "the import directory runs past the end of the file";
      return false;
    }
    if (bytes.compare(at, 20, std::string(20, '\0')) == 0) return true;
    uint64_t name = 0;
    // The name's relative virtual address is at offset 12 of the descriptor.
    if (!FileOffsetOf(image, U32(bytes, at + 12), &name) || name >= bytes.size()) {
      *problem = "an imported DLL's name lies outside the file";
      return false;
    }
    // The name ends at the first NUL anywhere later in the file, even past its section.
    size_t end = bytes.find('\0', name);
    if (end == std::string::npos) {
      *problem = "an imported DLL's name has no end";
      return false;
    }
    dlls->push_back(bytes.substr(name, end - name));
  }
}

bool Resources(const std::string& bytes, const Image& image, std::vector<Resource>* resources,
               std::string* problem) {
  resources->clear();
  if (image.directories.size() <= static_cast<size_t>(DIRECTORY_RESOURCE) ||
      image.directories[DIRECTORY_RESOURCE].size == 0) {
    return true;
  }
  const Directory directory = image.directories[DIRECTORY_RESOURCE];
  uint64_t base = 0;
  if (!FileOffsetOf(image, directory.address, &base)) {
    *problem = "the resource directory lies in no section";
    return false;
  }
  // The directory's end is clipped to the file, so that ReadTable cannot accept a table beyond the
  // bytes.
  const uint64_t end = base + directory.size < bytes.size() ? base + directory.size : bytes.size();
  // Tables may share subtables; this bound keeps a crafted file from making
  // the walk endless.
  size_t visited = 0;
  std::vector<TableEntry> types, ids, languages;
  if (!ReadTable(bytes, base, end, 0, &types, problem)) return false;
  for (const TableEntry& type : types) {
    // Named entries, whose name field has the high bit set, are skipped at every level; only
    // numbered resources are reported.
    if (type.name & HIGH_BIT) continue;
    // At the type and id levels an entry must lead to a further table.
    if (!(type.target & HIGH_BIT)) {
      *problem = "resource type " + std::to_string(type.name) + " leads to data, not to a table of ids";
      return false;
    }
    if (!ReadTable(bytes, base, end, type.target & ~HIGH_BIT, &ids, problem)) return false;
    for (const TableEntry& id : ids) {
      if (id.name & HIGH_BIT) continue;
      if (!(id.target & HIGH_BIT)) {
        *problem = "resource " + std::to_string(type.name) + "/" + std::to_string(id.name) +
                   " leads to data, not to a table of languages";
        return false;
      }
      if (!ReadTable(bytes, base, end, id.target & ~HIGH_BIT, &languages, problem)) return false;
      for (const TableEntry& language : languages) {
        if (language.name & HIGH_BIT) continue;
        // Only language leaves are counted toward the limit.
        if (++visited > 4096) {
          *problem = "more than 4096 resources";
          return false;
        }
        const std::string which = "resource " + std::to_string(type.name) + "/" + std::to_string(id.name) +
                                  "/" + std::to_string(language.name);
        // A leaf must lead to a 16-byte data entry inside the directory.
        if ((language.target & HIGH_BIT) || base + language.target + 16 > end) {
          *problem = which + " has no data entry";
          return false;
        }
        const uint64_t entry = base + language.target;
        // A data entry holds the data's relative virtual address at +0 and its size at +4.
        const uint32_t size = U32(bytes, entry + 4);
        uint64_t data = 0;
        // Zero-sized data is not looked up; `data` stays 0 and the resource's bytes are empty.
        if (size != 0 && (!FileOffsetOf(image, U32(bytes, entry), &data) || data + size > bytes.size())) {
          *problem = which + " has its data outside the file";
          return false;
        }
        resources->push_back(Resource{type.name, id.name, language.name, bytes.substr(data, size)});
      }
    }
  }
  return true;
}

bool ManifestElements(const std::string& text, std::vector<ManifestElement>* elements, std::string* problem) {
  elements->clear();
  // One open element: the tag to match against its end tag, and how many scope entries to drop
  // when it closes.
  struct Open {
    std::string tag;      // as written, prefix included
    size_t declarations;  // the namespace declarations it added to the scope
  };
  std::vector<Open> open;
  // The "xml" prefix is bound from the start, as XML fixes it without any declaration.
  std::vector<std::pair<std::string, std::string>> scope = {{"xml", "http://www.w3.org/XML/1998/namespace"}};
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
  bool root_seen = false;
  while (at < text.size()) {
    const size_t tag = text.find('<', at);
    const size_t text_end = tag == std::string::npos ? text.size() : tag;
    // At top level only whitespace may stand between tags; text inside elements is passed over
    // unread.
    if (open.empty()) {
      for (size_t i = at; i < text_end; ++i) {
        if (!IsSpace(text[i])) {
          *problem = "text outside the root element";
          return false;
        }
      }
    }
    if (tag == std::string::npos) break;
    // Processing instructions and comments are skipped wherever they occur.
    if (text.compare(tag, 2, "<?") == 0 || text.compare(tag, 4, "<!--") == 0) {
      const bool comment = text[tag + 1] == '!';
      const size_t close = text.find(comment ? "-->" : "?>", tag + 2);
      if (close == std::string::npos) {
        *problem = comment ? "a comment does not end" : "a processing instruction does not end";
        return false;
      }
      at = close + (comment ? 3 : 2);
      continue;
    }
    // A DOCTYPE, a CDATA section or any other "<!" form is refused.
    if (text.compare(tag, 2, "<!") == 0) {
      *problem = "a declaration or CDATA section, which this reader does not follow";
      return false;
    }
    const size_t close = text.find('>', tag);
    if (close == std::string::npos) {
      *problem = "a tag does not end";
      return false;
    }
    // An end tag must equal the innermost start tag as written, prefix included, after its
    // trailing whitespace is trimmed.
    if (text[tag + 1] == '/') {
      size_t name_end = close;
      while (name_end > tag + 2 && IsSpace(text[name_end - 1])) --name_end;
      const std::string name = text.substr(tag + 2, name_end - tag - 2);
      if (open.empty() || open.back().tag != name) {
        *problem = "the end tag </" + name + "> does not match " +
                   (open.empty() ? std::string("an open element") : "<" + open.back().tag + ">");
        return false;
      }
      // Declarations made on the closing element go out of scope here.
      scope.resize(scope.size() - open.back().declarations);
      open.pop_back();
      at = close + 1;
      continue;
    }
    if (open.empty() && root_seen) {
      *problem = "more than one root element";
      return false;
    }

    // A start tag: its name, then attributes up to "/>" or ">". Values may
    // hold '>', so the tag is read character by character.
    size_t i = tag + 1;
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    const std::string name = text.substr(tag + 1, i - tag - 1);
    if (name.empty()) {
      *problem = "a tag without a name";
      return false;
    }
    ManifestElement element;
    // The root has depth 0; each element's depth is the number of elements open around it.
    element.depth = open.size();
    size_t declarations = 0;
    bool empty_element = false;
    for (;;) {
      while (i < text.size() && IsSpace(text[i])) ++i;
      if (i >= text.size()) {
        *problem = "the tag <" + name + "> does not end";
        return false;
      }
      if (text[i] == '>') break;
      // `i` is left on the '>', so `at = i + 1` below steps past it exactly as it does for '>'.
      if (text.compare(i, 2, "/>") == 0) {
        empty_element = true;
        ++i;
        break;
      }
      const size_t attribute = i;
      while (i < text.size() && !IsSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
      const std::string attribute_name = text.substr(attribute, i - attribute);
      while (i < text.size() && IsSpace(text[i])) ++i;
      if (attribute_name.empty() || i >= text.size() || text[i] != '=') {
        *problem = "an attribute of <" + name + "> without a value";
        return false;
      }
      ++i;
      while (i < text.size() && IsSpace(text[i])) ++i;
      // Without a quote, value_end stays npos and the attribute is refused.
      const char quote = i < text.size() ? text[i] : '\0';
      const size_t value_end = quote == '"' || quote == '\'' ? text.find(quote, i + 1) : std::string::npos;
      // A '<' inside a value is refused, which also keeps a missing closing quote from swallowing
      // later tags.
      if (value_end == std::string::npos || text.find('<', i) < value_end) {
        *problem = "the attribute " + attribute_name + " of <" + name + "> has no quoted value";
        return false;
      }
      const std::string value = text.substr(i + 1, value_end - i - 1);
      i = value_end + 1;
      // Namespace declarations go to the scope and not to the attributes; because the element's
      // own name is resolved only after all its attributes are read, a declaration on the element
      // applies to that name.
      if (attribute_name == "xmlns" || attribute_name.compare(0, 6, "xmlns:") == 0) {
        scope.push_back({attribute_name == "xmlns" ? "" : attribute_name.substr(6), value});
        ++declarations;
        continue;
      }
      // Attribute names are compared as written, prefixes included and unresolved.
      for (const auto& earlier : element.attributes) {
        if (earlier.first == attribute_name) {
          *problem = "the attribute " + attribute_name + " of <" + name + "> is given twice";
          return false;
        }
      }
      element.attributes.push_back({attribute_name, value});
    }
    // The name splits at its first colon: "asmv3:application" has the prefix "asmv3" and the name
    // "application".
    const size_t colon = name.find(':');
    element.name = colon == std::string::npos ? name : name.substr(colon + 1);
    if (!NamespaceOf(scope, colon == std::string::npos ? "" : name.substr(0, colon), &element.name_space)) {
      *problem = "the prefix of <" + name + "> is declared nowhere";
      return false;
    }
    elements->push_back(element);
    root_seen = true;
    // An empty element closes at once, so its declarations leave the scope right away.
    if (empty_element) {
      scope.resize(scope.size() - declarations);
    } else {
      open.push_back(Open{name, declarations});
    }
    at = i + 1;
  }
  // At the end of the text every element must be closed and at least one must have been seen.
  if (!open.empty()) {
    *problem = "the element <" + open.back().tag + "> does not end";
    return false;
  }
  if (!root_seen) {
    *problem = "no element";
    return false;
  }
  return true;
}

// Matches the name as written, prefix included; a missing attribute and an empty value both give
// "".
std::string AttributeOf(const ManifestElement& element, const std::string& name) {
  for (const auto& attribute : element.attributes) {
    if (attribute.first == name) return attribute.second;
  }
  return "";
}

}  // namespace pe
