// Carries the updater's resources and reports what the platform's loader read
// from its manifest: the run level and UI access it asks for, the Windows
// versions it declares, and the assemblies of its activation context. A
// manifest that the loader cannot parse is ignored under Wine (Windows refuses
// to start the program instead), so the run level then reads as unset.
// Exit status 0 when the loader read the updater's manifest as meant.
#include <stdio.h>
#include <string.h>

#include "platform/win32.h"

namespace {

const char* const kSupported[] = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Windows Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
};

void GuidText(const GUID& id, char* text, size_t size) {
  snprintf(text, size, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
           static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
           id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
}

}  // namespace

int main() {
  int faults = 0;
  // No handle and no flags: the process's own activation context, which the
  // loader made from the executable's manifest.
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
  SIZE_T size = 0;
  if (!QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &run_level, sizeof run_level,
                    &size)) {
    printf("run level: cannot query, error %lu\n", GetLastError());
    return 1;
  }
  printf("run level %d, uiAccess %lu\n", static_cast<int>(run_level.RunLevel), run_level.UiAccess);
  if (run_level.RunLevel != ACTCTX_RUN_LEVEL_REQUIRE_ADMIN || run_level.UiAccess != 0) ++faults;

  // Each element is a GUID and a type, followed by a 64-bit version where the
  // platform knows maxversiontested; the size returned tells which.
  unsigned char compatibility[1024] = {};
  if (!QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, compatibility,
                    sizeof compatibility, &size)) {
    printf("compatibility: cannot query, error %lu\n", GetLastError());
    return 1;
  }
  DWORD count = 0;
  memcpy(&count, compatibility, sizeof count);
  size_t first = 4, stride = 20;
  if (count != 0 && size == 8 + 32 * size_t{count}) {
    first = 8;
    stride = 32;
  }
  if (size < first + stride * count) {
    printf("compatibility: %lu elements in %lu bytes\n", count, static_cast<unsigned long>(size));
    return 1;
  }
  bool seen[sizeof kSupported / sizeof kSupported[0]] = {};
  for (DWORD i = 0; i < count; ++i) {
    GUID id;
    DWORD type = 0;
    memcpy(&id, compatibility + first + stride * i, sizeof id);
    memcpy(&type, compatibility + first + stride * i + 16, sizeof type);
    char text[40];
    GuidText(id, text, sizeof text);
    printf("supportedOS %s, type %lu\n", text, type);
    bool known = false;
    for (size_t k = 0; k < sizeof kSupported / sizeof kSupported[0]; ++k) {
      if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && strcmp(text, kSupported[k]) == 0 && !seen[k]) {
        known = seen[k] = true;
      }
    }
    if (!known) ++faults;
  }
  if (count != sizeof kSupported / sizeof kSupported[0]) ++faults;

  // One assembly, the program's own: a dependency would add the assemblies it names.
  union {
    ACTIVATION_CONTEXT_DETAILED_INFORMATION detail;
    unsigned char bytes[4096];
  } detailed = {};
  if (!QueryActCtxW(0, nullptr, nullptr, ActivationContextDetailedInformation, &detailed, sizeof detailed,
                    &size)) {
    printf("assemblies: cannot query, error %lu\n", GetLastError());
    return 1;
  }
  printf("assemblies %lu\n", detailed.detail.ulAssemblyCount);
  if (detailed.detail.ulAssemblyCount != 1) ++faults;

  printf(faults ? "the loader did not read the updater's manifest as meant\n"
                : "the loader read the updater's manifest as meant\n");
  return faults ? 1 : 0;
}
