/*
 * The mapper's binary interface as a host without C++ sees it, and the
 * session that proves it. Portable C99: every host (the POSIX loader, the
 * Windows loader, a host linking the import library) only supplies the two
 * exported functions.
 */
#ifndef KX_TESTS_ABI_ABI_SESSION_H_
#define KX_TESTS_ABI_ABI_SESSION_H_

#include <stdint.h>
#include <stdio.h>

#include "abi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit Windows passes the object of a member function in ECX; everywhere
   else it is an ordinary first argument. */
#if defined(_WIN32) && !defined(_WIN64) && defined(__GNUC__)
#define KX_ABI_CALL __attribute__((thiscall))
#elif defined(_WIN32) && !defined(_WIN64)
#define KX_ABI_CALL __thiscall
#else
#define KX_ABI_CALL
#endif

typedef struct AbiMapper AbiMapper;

/* The interface's virtual table: its eight operations in slot order, each
   taking the object first. The interface declares no destructor, so the
   table has no destructor slot and ends after GetHeadPose. */
typedef struct AbiMapperTable {
  void(KX_ABI_CALL* Reset)(AbiMapper* self);
  int32_t(KX_ABI_CALL* Start)(AbiMapper* self, const void* packet,
                              uint32_t size, uint32_t width, uint32_t height,
                              float fov);
  int32_t(KX_ABI_CALL* Update)(AbiMapper* self, const void* packet,
                               uint32_t size);
  int32_t(KX_ABI_CALL* GetNumChannels)(const AbiMapper* self);
  const char* const*(KX_ABI_CALL* GetChannelNames)(const AbiMapper* self);
  const int32_t*(KX_ABI_CALL* GetChannelIds)(const AbiMapper* self);
  const float*(KX_ABI_CALL* GetChannelWeights)(const AbiMapper* self);
  int32_t(KX_ABI_CALL* GetHeadPose)(const AbiMapper* self, AbiHeadPose* pose);
} AbiMapperTable;

/* A mapper object: the interface has no data members, so the table pointer
   is all a host may read. */
struct AbiMapper {
  const AbiMapperTable* table;
};

/* KX_IExpressionMapper_New and KX_IExpressionMapper_Delete. */
typedef AbiMapper* (*AbiNewFunction)(long reserved);
typedef void (*AbiDeleteFunction)(AbiMapper* mapper);

/* Drives the session of session_data.h through the table of mappers made by
   newMapper, releases them with deleteMapper, and reports each failed check
   as one line on log. Returns the number of failed checks: 0 means the
   binary interface holds. */
int RunAbiSession(AbiNewFunction newMapper, AbiDeleteFunction deleteMapper,
                  FILE* log);

#ifdef __cplusplus
}
#endif

#endif /* KX_TESTS_ABI_ABI_SESSION_H_ */
