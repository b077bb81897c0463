// A DLL that the end-to-end driver plants beside the updater and in its
// current folder under the name of a DLL that Windows loads on demand
// (uxtheme.dll). When a process loads it, it leaves a marker file beside
// itself, "<its own path>.loaded", and refuses the load, so that the process
// goes on with the system's DLL.
#include "platform/win32.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH + 8];
  DWORD length = GetModuleFileNameW(instance, marker, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    lstrcatW(marker, L".loaded");
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return FALSE;
}
