/*
 * The interface's plain values as a host without the project header knows
 * them. Portable C99.
 */
#ifndef KX_TESTS_ABI_ABI_TYPES_H_
#define KX_TESTS_ABI_ABI_TYPES_H_

/* What a host without the project header knows of the interface: the result
   codes by value, the catalogue's size and the pose's six floats in their
   copy-out order. A unit test checks them against the public header. */
#define KX_SESSION_SUCCESS 0
#define KX_SESSION_INVALID_ARGUMENT 2
#define KX_SESSION_NOT_CALIBRATED 3
#define KX_SESSION_UNSUPPORTED 4
#define KX_SESSION_CHANNEL_COUNT 18

typedef struct AbiHeadPose {
  float x, y, z, pitch, yaw, roll;
} AbiHeadPose;

#endif /* KX_TESTS_ABI_ABI_TYPES_H_ */
