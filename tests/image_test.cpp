// The updater as built, read from its file: a program that a security review
// accepts. Each fault the check looks for is also planted in a copy, to show
// that the check sees it. The updater and packer.exe are also built to be
// reproduced: no time stamp, no build path.
//   image_test UPDATER.exe PACKER.exe [gtest options]
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package.h"
#include "tests/test_files.h"
#include "tools/pe_image.h"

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

// Every way in which `bytes` is not the program we ship.
std::vector<std::string> ImageFaults(const std::string& bytes) {
  std::vector<std::string> faults;
  pe::Image image;
  std::string problem;
  if (!pe::ParseImage(bytes, &image, &problem)) return {"not a Windows program: " + problem};
  if (image.machine != pe::MACHINE_I386 || image.magic != pe::MAGIC_PE32) faults.push_back("not PE32 i386");
  if (image.subsystem != pe::SUBSYSTEM_WINDOWS_GUI) faults.push_back("not a GUI program");
  if (image.end > PACKAGE_OFFSET) faults.push_back("the image ends past the package offset");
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
         static_cast<unsigned long long>(image.end), PACKAGE_OFFSET);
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
