// The DLL's load and unload entry point. The library keeps no global state,
// so there is nothing to set up or tear down for any notification. A static
// library has none: the host's DLL, if any, has its own.
#if defined(_WIN32) && !defined(KX_STATIC)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
