/*
 * How c_api_fuzzer.c reads its input as calls to the flat C functions; the
 * seed corpus generator writes the same format. Plain C, so that the target
 * and the generator share it. All integers little-endian; a read past the
 * end of the input yields zeros, so every input is a run of calls.
 *
 *   record            length u16, then that many bytes
 *   call              op u8 (taken modulo KX_FUZZ_C_OP_COUNT), then:
 *     START           width u16, height u16, fov bits u32, record
 *     UPDATE          record
 *     UPDATE_BYTE     position u16, value u8: the last record with one byte
 *                     replaced
 *     UPDATE_CUT      size u16: the last record cut to at most that size
 *     RESET
 *     GET_POSE        null u8: odd asks with a null pose
 *     NULL_PACKET     size u16: Start and Update with a null packet
 *     NULL_HANDLE     every function with a null handle
 *     RENEW           reserved u32: New with it, then Delete the mapper and
 *                     make a new one with New(0)
 *     MESSAGE         code u32: KX_ResultCodeMessage of it as an int
 */
#ifndef KX_FUZZ_C_API_INPUT_H_
#define KX_FUZZ_C_API_INPUT_H_

enum KX_FuzzCOp {
  KX_FUZZ_C_START,
  KX_FUZZ_C_UPDATE,
  KX_FUZZ_C_UPDATE_BYTE,
  KX_FUZZ_C_UPDATE_CUT,
  KX_FUZZ_C_RESET,
  KX_FUZZ_C_GET_POSE,
  KX_FUZZ_C_NULL_PACKET,
  KX_FUZZ_C_NULL_HANDLE,
  KX_FUZZ_C_RENEW,
  KX_FUZZ_C_MESSAGE,
  KX_FUZZ_C_OP_COUNT
};

#endif /* KX_FUZZ_C_API_INPUT_H_ */
