// The program's entry point; everything it does is in RunUpdater, which host
// tests link without this file.
#include "app/run_sequence.h"
#include "platform/win32.h"

namespace {

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD);

// Windows looks for a DLL that is not a known system DLL in the program's own
// folder first, and some (uxtheme.dll, dwmapi.dll) load only when the first
// window is made. Players run the updater from a Downloads folder full of
// other files, and with administrator rights, since Windows takes it for an
// installer: a DLL of such a name there would run inside it. So DLLs come from
// the system folder only, and the current folder leaves the search too.
void LoadDllsFromSystemFolderOnly() {
  // Windows before the KB2533623 update lacks the call: look it up.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
  if (found) {
    reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void*>(found))(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryA("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before any other call: nothing may load a DLL from elsewhere first.
  LoadDllsFromSystemFolderOnly();
  return RunUpdater();
}
