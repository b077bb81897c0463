// The updater's entry point without its restriction of the DLL search: the
// program against which the planted-DLL test shows that it can fail.
#include "app/run_sequence.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunUpdater(); }
