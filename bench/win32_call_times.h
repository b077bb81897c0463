// Timing splits for the Win32 benchmark programs: the time a program spends
// in each file call it makes through its import table, and in malloc and
// free. InstallCallTimers() points the program's own import slots at timing
// wrappers (the program is linked statically, so every call of its code, the
// product's included, goes through them); PrintCallTimes() prints one line
// per function called: "split NAME CALLS MS". The time outside them is the
// program's own work between the calls.
#ifndef BENCH_WIN32_CALL_TIMES_H
#define BENCH_WIN32_CALL_TIMES_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace call_times {

struct Counter {
  const char* name;
  LONGLONG ticks;
  unsigned calls;
};

inline LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Adds the time from its making to its end to one counter.
class Stamp {
 public:
  explicit Stamp(Counter& counter) : counter_(counter), start_(Ticks()) {}
  ~Stamp() {
    counter_.ticks += Ticks() - start_;
    counter_.calls++;
  }

 private:
  Counter& counter_;
  LONGLONG start_;
};

// One wrapper per function: the original's address, its counter, the wrapper.
#define CALL_TIMES_FUNCTIONS(X)                                                                                      \
  X(HANDLE, WINAPI, CreateFileA, (LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), \
    (a, b, c, d, e, f, g))                                                                                           \
  X(HANDLE, WINAPI, CreateFileW, (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), \
    (a, b, c, d, e, f, g))                                                                                           \
  X(BOOL, WINAPI, ReadFile, (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))               \
  X(BOOL, WINAPI, WriteFile, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))            \
  X(BOOL, WINAPI, FlushFileBuffers, (HANDLE a), (a))                                                                 \
  X(BOOL, WINAPI, CloseHandle, (HANDLE a), (a))                                                                      \
  X(DWORD, WINAPI, SetFilePointer, (HANDLE a, LONG b, PLONG c, DWORD d), (a, b, c, d))                               \
  X(DWORD, WINAPI, GetFileSize, (HANDLE a, LPDWORD b), (a, b))                                                       \
  X(DWORD, WINAPI, GetFileAttributesA, (LPCSTR a), (a))                                                              \
  X(BOOL, WINAPI, SetFileAttributesA, (LPCSTR a, DWORD b), (a, b))                                                   \
  X(BOOL, WINAPI, MoveFileExA, (LPCSTR a, LPCSTR b, DWORD c), (a, b, c))                                             \
  X(BOOL, WINAPI, DeleteFileA, (LPCSTR a), (a))                                                                      \
  X(BOOL, WINAPI, GetDiskFreeSpaceExA, (LPCSTR a, PULARGE_INTEGER b, PULARGE_INTEGER c, PULARGE_INTEGER d),         \
    (a, b, c, d))                                                                                                    \
  X(void*, __cdecl, malloc, (size_t a), (a))                                                                         \
  X(void, __cdecl, free, (void* a), (a))

#define CALL_TIMES_DEFINE(type, convention, name, parameters, arguments)  \
  inline Counter name##_counter = {#name, 0, 0};                          \
  inline type(convention* name##_original) parameters = nullptr;          \
  inline type convention name##_timed parameters {                        \
    Stamp stamp(name##_counter);                                          \
    return name##_original arguments;                                     \
  }
CALL_TIMES_FUNCTIONS(CALL_TIMES_DEFINE)
#undef CALL_TIMES_DEFINE

struct Hook {
  Counter* counter;
  void** original;
  void* timed;
};

inline Hook* Hooks() {
#define CALL_TIMES_HOOK(type, convention, name, parameters, arguments) \
  {&name##_counter, reinterpret_cast<void**>(&name##_original), reinterpret_cast<void*>(&name##_timed)},
  static Hook hooks[] = {CALL_TIMES_FUNCTIONS(CALL_TIMES_HOOK){nullptr, nullptr, nullptr}};
#undef CALL_TIMES_HOOK
  return hooks;
}

// Points every import slot of the program whose name has a wrapper at it.
inline bool InstallCallTimers() {
  char* base = reinterpret_cast<char*>(GetModuleHandleA(nullptr));
  IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return false;
  int installed = 0;
  for (IMAGE_IMPORT_DESCRIPTOR* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name; ++dll) {
    if (!dll->OriginalFirstThunk) continue;
    IMAGE_THUNK_DATA* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; name->u1.AddressOfData; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const char* imported = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name;
      for (Hook* hook = Hooks(); hook->counter; ++hook) {
        if (strcmp(imported, hook->counter->name) != 0) continue;
        DWORD protection;
        if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection)) return false;
        *hook->original = reinterpret_cast<void*>(slot->u1.Function);
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(hook->timed);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        ++installed;
      }
    }
  }
  return installed > 0;
}

inline void PrintCallTimes(FILE* out) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (Hook* hook = Hooks(); hook->counter; ++hook) {
    if (hook->counter->calls == 0) continue;
    fprintf(out, "split %s %u %.3f\n", hook->counter->name, hook->counter->calls,
            hook->counter->ticks * 1000.0 / frequency.QuadPart);
  }
}

}  // namespace call_times

#endif  // BENCH_WIN32_CALL_TIMES_H
