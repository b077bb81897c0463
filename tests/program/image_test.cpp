// The updater as built, read from its file: a program that a security review
// accepts, with the manifest that asks Windows for administrator rights. Each
// fault the check looks for is also planted in a copy, to show that the check
// sees it. The updater and packer.exe are also built to be reproduced: no time
// stamp, no build path.
//   image_test UPDATER.exe PACKER.exe [gtest options]
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package/check_value.h"
#include "package/package.h"
#include "tests/support/test_files.h"
#include "program_image/pe_image.h"

namespace {

std::string& UpdaterPath() {
  static std::string path;
  return path;
}

std::string& PackerPath() {
  static std::string path;
  return path;
}

bool SameText(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

const char* const kAssemblyV1 = "urn:schemas-microsoft-com:asm.v1";
const char* const kAssemblyV3 = "urn:schemas-microsoft-com:asm.v3";
const char* const kCompatibility = "urn:schemas-microsoft-com:compatibility.v1";

// The Windows versions the updater declares: without them Windows 8.1 and
// later tell it an older version and keep older behaviour for it. 10 stands
// for 11 too.
const std::vector<std::pair<std::string, std::string>>& SupportedSystems() {
  static const std::vector<std::pair<std::string, std::string>> systems = {
      {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "Windows Vista"},
      {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "Windows 7"},
      {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "Windows 8"},
      {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "Windows 8.1"},
      {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10"},
  };
  return systems;
}

// Every way in which the manifest is not the one we ship: it must ask for
// administrator rights whatever the file is named, without UI access, declare
// the supported Windows versions, and hold nothing else (a dependency on
// common controls would change the DLLs the program loads).
void AddManifestFaults(const std::string& bytes, const pe::Image& image, std::vector<std::string>* faults) {
  std::vector<pe::Resource> resources;
  std::string problem;
  if (!pe::Resources(bytes, image, &resources, &problem)) {
    faults->push_back("resources: " + problem);
    return;
  }
  const pe::Resource* manifest = nullptr;
  for (const pe::Resource& resource : resources) {
    if (resource.type == pe::RESOURCE_MANIFEST && resource.id == pe::RESOURCE_PROCESS_MANIFEST) {
      manifest = &resource;
    }
  }
  if (!manifest) {
    faults->push_back("no manifest (resource type 24, id 1)");
    return;
  }
  std::vector<pe::ManifestElement> elements;
  if (!pe::ManifestElements(manifest->data, &elements, &problem)) {
    faults->push_back("the manifest is not well-formed: " + problem);
    return;
  }
  // Each element by its path from the root, in the namespace it must be in.
  const std::string trust = "assembly/trustInfo", compatibility = "assembly/compatibility";
  const std::vector<std::pair<std::string, const char*>> allowed = {
      {"assembly", kAssemblyV1},
      {trust, kAssemblyV3},
      {trust + "/security", kAssemblyV3},
      {trust + "/security/requestedPrivileges", kAssemblyV3},
      {trust + "/security/requestedPrivileges/requestedExecutionLevel", kAssemblyV3},
      {compatibility, kCompatibility},
      {compatibility + "/application", kCompatibility},
      {compatibility + "/application/supportedOS", kCompatibility},
  };
  std::vector<std::string> path;
  int levels = 0;
  std::vector<std::string> systems;
  for (const pe::ManifestElement& element : elements) {
    path.resize(element.depth);
    path.push_back(element.name);
    std::string where;
    for (const std::string& name : path) where += (where.empty() ? "" : "/") + name;
    if (element.name == "dependency") {
      faults->push_back("a dependency element in the manifest (" + where +
                        "): it changes the DLLs the program loads");
      continue;
    }
    const char* name_space = nullptr;
    for (const auto& known : allowed) {
      if (known.first == where) name_space = known.second;
    }
    if (!name_space) {
      faults->push_back("an unexpected element in the manifest: " + where);
      continue;
    }
    if (element.name_space != name_space) {
      faults->push_back("the manifest's " + where + " is in namespace \"" + element.name_space + "\", not " +
                        name_space);
    }
    if (element.name == "assembly" && pe::AttributeOf(element, "manifestVersion") != "1.0") {
      faults->push_back("the manifest's version is \"" + pe::AttributeOf(element, "manifestVersion") + "\"");
    }
    if (element.name == "requestedExecutionLevel") {
      ++levels;
      if (pe::AttributeOf(element, "level") != "requireAdministrator") {
        faults->push_back("the requested execution level is \"" + pe::AttributeOf(element, "level") +
                          "\", not requireAdministrator");
      }
      if (pe::AttributeOf(element, "uiAccess") != "false") {
        faults->push_back("uiAccess is \"" + pe::AttributeOf(element, "uiAccess") + "\", not false");
      }
    }
    if (element.name == "supportedOS") systems.push_back(pe::AttributeOf(element, "Id"));
  }
  if (levels != 1) faults->push_back(std::to_string(levels) + " requested execution levels in the manifest");
  for (const auto& system : SupportedSystems()) {
    if (std::count(systems.begin(), systems.end(), system.first) != 1) {
      faults->push_back("supportedOS " + system.first + " (" + system.second + ") is not named once");
    }
  }
  for (const std::string& system : systems) {
    bool known = false;
    for (const auto& expected : SupportedSystems()) known = known || expected.first == system;
    if (!known) faults->push_back("supportedOS names an unknown system " + system);
  }
}

// Every way in which `bytes` is not the program we ship.
std::vector<std::string> ImageFaults(const std::string& bytes) {
  std::vector<std::string> faults;
  pe::Image image;
  std::string problem;
  if (!pe::ParseImage(bytes, &image, &problem)) return {"not a Windows program: " + problem};
  if (image.machine != pe::MACHINE_I386 || image.magic != pe::MAGIC_PE32) faults.push_back("not PE32 i386");
  if (image.subsystem != pe::SUBSYSTEM_WINDOWS_GUI) faults.push_back("not a GUI program");
  // The packer writes the package's check block in the padding after the image.
  if (image.end > CHECK_BLOCK_OFFSET) faults.push_back("the image ends past the check block's offset");
  // Each entry is held whole in memory: the address space above 2 GiB counts.
  if (!(image.characteristics & pe::FILE_LARGE_ADDRESS_AWARE)) faults.push_back("not LARGE_ADDRESS_AWARE");
  if (!(image.dll_characteristics & pe::DLL_NX_COMPAT)) faults.push_back("not NX_COMPAT");
  if (!(image.dll_characteristics & pe::DLL_DYNAMIC_BASE)) faults.push_back("not DYNAMIC_BASE");
  // Without relocations a DYNAMIC_BASE image is loaded at its preferred address all the same.
  if (image.directories.size() <= static_cast<size_t>(pe::DIRECTORY_RELOCATION) ||
      image.directories[pe::DIRECTORY_RELOCATION].size == 0) {
    faults.push_back("no relocation table");
  }
  for (const pe::Section& section : image.sections) {
    if ((section.characteristics & pe::SECTION_WRITE) && (section.characteristics & pe::SECTION_EXECUTE)) {
      faults.push_back("section " + section.name + " is writable and executable");
    }
  }
  std::vector<std::string> dlls;
  if (!pe::ImportedDlls(bytes, image, &dlls, &problem)) faults.push_back("imports: " + problem);
  for (const std::string& dll : dlls) {
    bool system = false;
    for (const char* allowed : {"KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "msvcrt.dll"}) {
      system = system || SameText(dll, allowed);
    }
    if (!system) faults.push_back("imports " + dll);
  }
  AddManifestFaults(bytes, image, &faults);
  return faults;
}

const std::string& Updater() {
  static const std::string bytes = ReadFileBytes(UpdaterPath());
  return bytes;
}

TEST(UpdaterImage, IsAProgramThatASecurityReviewAccepts) {
  ASSERT_FALSE(Updater().empty()) << "cannot read " << UpdaterPath();
  EXPECT_EQ(ImageFaults(Updater()), std::vector<std::string>());
  pe::Image image;
  std::string problem;
  ASSERT_TRUE(pe::ParseImage(Updater(), &image, &problem)) << problem;
  std::vector<std::string> dlls;
  ASSERT_TRUE(pe::ImportedDlls(Updater(), image, &dlls, &problem)) << problem;
  printf("%s: %zu bytes, image ends at %llu of %u; imports", UpdaterPath().c_str(), Updater().size(),
         static_cast<unsigned long long>(image.end), CHECK_BLOCK_OFFSET);
  for (const std::string& dll : dlls) printf(" %s", dll.c_str());
  printf("\n");
}

void Patch16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

void Patch32(std::string* bytes, size_t at, uint32_t value) {
  Patch16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  Patch16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t Read16(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

uint32_t Read32(const std::string& bytes, size_t at) {
  return Read16(bytes, at) | Read16(bytes, at + 2) << 16;
}

// The check itself: each fault planted in a copy of the updater is reported.
TEST(UpdaterImage, CheckSeesEveryFault) {
  ASSERT_FALSE(Updater().empty()) << "cannot read " << UpdaterPath();
  pe::Image image;
  std::string problem;
  ASSERT_TRUE(pe::ParseImage(Updater(), &image, &problem)) << problem;
  const size_t coff = image.header_offset + 4;
  const size_t optional = coff + 20;
  const size_t sections = optional + (static_cast<unsigned char>(Updater()[coff + 16]) |
                                      static_cast<unsigned char>(Updater()[coff + 17]) << 8);
  struct Case {
    const char* fault;
    std::string bytes;
  };
  std::vector<Case> cases;
  std::string bytes = Updater();
  Patch16(&bytes, coff + 18, image.characteristics & ~pe::FILE_LARGE_ADDRESS_AWARE);
  cases.push_back({"not LARGE_ADDRESS_AWARE", bytes});
  bytes = Updater();
  Patch16(&bytes, optional + 70, image.dll_characteristics & ~pe::DLL_NX_COMPAT);
  cases.push_back({"not NX_COMPAT", bytes});
  bytes = Updater();
  Patch16(&bytes, optional + 70, image.dll_characteristics & ~pe::DLL_DYNAMIC_BASE);
  cases.push_back({"not DYNAMIC_BASE", bytes});
  bytes = Updater();
  Patch32(&bytes, optional + 96 + 8 * pe::DIRECTORY_RELOCATION + 4, 0);
  cases.push_back({"no relocation table", bytes});
  bytes = Updater();
  Patch32(&bytes, sections + 36, image.sections[0].characteristics | pe::SECTION_WRITE | pe::SECTION_EXECUTE);
  cases.push_back({"writable and executable", bytes});
  bytes = Updater();
  Patch16(&bytes, optional + 68, 3);  // the console subsystem
  cases.push_back({"not a GUI program", bytes});
  bytes = Updater();
  size_t kernel = bytes.find("KERNEL32.dll");
  ASSERT_NE(kernel, std::string::npos);
  bytes.replace(kernel, 12, "KERNEL33.dll");
  cases.push_back({"imports KERNEL33.dll", bytes});

  // The manifest, changed in place (same length, so that the resource
  // directory still holds): each change is one that Windows would act on.
  auto manifest_case = [&](const char* fault, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size()) << fault;
    std::string changed = Updater();
    size_t at = changed.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    changed.replace(at, from.size(), to);
    cases.push_back({fault, changed});
  };
  manifest_case("not requireAdministrator", "level=\"requireAdministrator\"",
                "level=\"asInvoker\"           ");
  manifest_case("uiAccess is \"true\"", "uiAccess=\"false\"", "uiAccess=\"true\" ");
  manifest_case("(Windows 10) is not named once", "8e0f7a12-bfb3", "8e0f7a13-bfb3");
  const std::string vista = "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>";
  manifest_case("a dependency element", vista, "<dependency/>" + std::string(vista.size() - 13, ' '));
  manifest_case("(Windows Vista) is not named once", vista,
                "<!--" + std::string(vista.size() - 7, ' ') + "-->");
  const std::string windows8 = "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>";
  manifest_case("an unexpected element in the manifest: assembly/compatibility/application/windowsSettings",
                windows8, "<windowsSettings/>" + std::string(windows8.size() - 18, ' '));
  manifest_case("not well-formed", "</assembly>", "</assembl >");
  manifest_case("compatibility is in namespace", "compatibility.v1", "compatibility.v2");
  // The manifest under another resource type is no manifest to Windows.
  bytes = Updater();
  size_t root = 0;
  for (const pe::Section& section : image.sections) {
    const uint32_t address = image.directories[pe::DIRECTORY_RESOURCE].address;
    if (address >= section.virtual_address && address - section.virtual_address < section.raw_size) {
      root = section.raw_offset + (address - section.virtual_address);
    }
  }
  ASSERT_NE(root, 0u) << "no resource directory";
  const size_t types = Read16(bytes, root + 12) + Read16(bytes, root + 14);
  for (size_t i = 0; i < types; ++i) {
    if (Read32(bytes, root + 16 + 8 * i) == pe::RESOURCE_MANIFEST) Patch32(&bytes, root + 16 + 8 * i, 25);
  }
  cases.push_back({"no manifest", bytes});
  for (const Case& c : cases) {
    std::vector<std::string> faults = ImageFaults(c.bytes);
    bool seen = false;
    for (const std::string& fault : faults) seen = seen || fault.find(c.fault) != std::string::npos;
    EXPECT_TRUE(seen) << c.fault << ": " << testing::PrintToString(faults);
  }
}

// The same sources and toolchain give the same bytes from any checkout:
// neither program carries a link time or the folder it was built in.
TEST(ShippedPrograms, CarryNoTimeStampAndNoBuildPath) {
  for (const std::string& path : {UpdaterPath(), PackerPath()}) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty()) << "cannot read it";
    pe::Image image;
    std::string problem;
    ASSERT_TRUE(pe::ParseImage(bytes, &image, &problem)) << problem;
    EXPECT_EQ(image.time_stamp, 0u) << "link with -Wl,--no-insert-timestamp";
    for (const char* folder : {UPDATER_SOURCE_DIR, UPDATER_BINARY_DIR}) {
      EXPECT_EQ(bytes.find(folder), std::string::npos) << "holds the build path " << folder;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: image_test UPDATER.exe PACKER.exe [gtest options]\n");
    return 2;
  }
  UpdaterPath() = argv[1];
  PackerPath() = argv[2];
  return RUN_ALL_TESTS();
}
