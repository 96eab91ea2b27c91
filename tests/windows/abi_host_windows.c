/* Loads kx_expression_mapper.dll at run time by its name, as a host without
   an import library does, and drives the binary-interface session through
   the virtual table. The loader needs nothing from the library but the DLL
   and the two exported names; the DLL is found beside the program.
     kx_windows_c_host */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "abi_session.h"

/* The file name hosts load; also checks that the DLL has no "lib" prefix. */
static const char LibraryName[] = "kx_expression_mapper.dll";

int main(void) {
  HMODULE library;
  FARPROC newSymbol;
  FARPROC deleteSymbol;
  AbiNewFunction newMapper;
  AbiDeleteFunction deleteMapper;
  int failed;

  /* LoadLibrary fails if the entry point refuses the process attach. */
  library = LoadLibraryA(LibraryName);
  if (library == NULL) {
    fprintf(stderr, "FAIL LoadLibrary(%s): error %lu\n", LibraryName,
            (unsigned long)GetLastError());
    return 1;
  }
  newSymbol = GetProcAddress(library, "KX_IExpressionMapper_New");
  deleteSymbol = GetProcAddress(library, "KX_IExpressionMapper_Delete");
  if (newSymbol == NULL || deleteSymbol == NULL) {
    fprintf(stderr,
            "FAIL GetProcAddress: the two exported functions are "
            "missing\n");
    FreeLibrary(library);
    return 1;
  }
  /* FARPROC is a function pointer of another type; ISO C allows the
     conversion only through a copy of the bits. */
  memcpy(&newMapper, &newSymbol, sizeof newMapper);
  memcpy(&deleteMapper, &deleteSymbol, sizeof deleteMapper);

  failed = RunAbiSession(newMapper, deleteMapper, stderr);
  if (!FreeLibrary(library)) {
    fprintf(stderr, "FAIL FreeLibrary: error %lu\n",
            (unsigned long)GetLastError());
    ++failed;
  }
  if (failed != 0) {
    fprintf(stderr, "%d binary-interface checks failed\n", failed);
    return 1;
  }
  printf("binary-interface session passed through LoadLibrary\n");
  return 0;
}
