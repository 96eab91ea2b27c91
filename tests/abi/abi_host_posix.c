/* Loads the shared library at run time, as a host without an import step
   does, and drives the binary-interface session through it.
     kx_abi_host_posix path/to/libkx_expression_mapper.so */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "abi_session.h"

int main(int argc, char** argv) {
  void* library;
  void* newSymbol;
  void* deleteSymbol;
  AbiNewFunction newMapper;
  AbiDeleteFunction deleteMapper;
  int failed;

  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "FAIL dlopen: %s\n", dlerror());
    return 1;
  }
  newSymbol = dlsym(library, "KX_IExpressionMapper_New");
  deleteSymbol = dlsym(library, "KX_IExpressionMapper_Delete");
  if (newSymbol == NULL || deleteSymbol == NULL) {
    fprintf(stderr, "FAIL dlsym: the two exported functions are missing\n");
    dlclose(library);
    return 1;
  }
  /* POSIX guarantees that a data pointer from dlsym converts to a function
     pointer; ISO C does not, hence the memcpy. */
  memcpy(&newMapper, &newSymbol, sizeof newMapper);
  memcpy(&deleteMapper, &deleteSymbol, sizeof deleteMapper);

  failed = RunAbiSession(newMapper, deleteMapper, stderr);
  if (dlclose(library) != 0) {
    fprintf(stderr, "FAIL dlclose: %s\n", dlerror());
    ++failed;
  }
  if (failed != 0) {
    fprintf(stderr, "%d binary-interface checks failed\n", failed);
    return 1;
  }
  printf("binary-interface session passed\n");
  return 0;
}
