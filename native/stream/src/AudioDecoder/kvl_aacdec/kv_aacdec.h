// AAC decoder (ADTS or ADIF input, LC/Main/SSR with SBR) producing 16-bit interleaved PCM.
#pragma once

#include <cstdint>

extern "C" {

// Result codes.
enum {
  KVAACD_OK = 0,
  KVAACD_ERR_MEMORY = 1,
  KVAACD_ERR_ARGUMENT = 2,
  KVAACD_ERR_DAMAGED = 5,
  KVAACD_ERR_UNKNOWN_KEY = 8,
  KVAACD_ERR_NOT_YET = 10,
  KVAACD_ERR_OVERFLOW = 11,
  KVAACD_ERR_CHANNELS = 12,
  KVAACD_ERR_NOT_CONFIGURED = 13,
  KVAACD_ERR_FIXED = 14,
  KVAACD_ERR_INPUT = 15,
};

// Configuration keys.
enum {
  KVAACD_KEY_OUTPUT_RATE = 1,
  KVAACD_KEY_OUTPUT_CHANNELS = 2,
  KVAACD_KEY_INPUT_SIZE = 3,
  KVAACD_KEY_OUTPUT_SIZE = 4,
  KVAACD_KEY_FRAME_COUNT = 5,
  KVAACD_KEY_STREAM_CHANNELS = 6,
  KVAACD_KEY_DOWNMIX = 7,
  KVAACD_KEY_SSR_BANDS = 8,
  KVAACD_KEY_DRC = 9,
  KVAACD_KEY_RESERVED = 10,
  KVAACD_KEY_SBR = 11,
  KVAACD_KEY_CORE_RATE = 12,
  KVAACD_KEY_SBR_PRESENT = 13,
  KVAACD_KEY_PNS = 14,
  KVAACD_KEY_DUAL_MONO = 17,
  KVAACD_KEY_STEREO_CHOICE = 18,
  KVAACD_KEY_SBR_BYPASS = 19,
};

typedef void* KVAACD_HANDLE;

int KVAACD_createHandle(KVAACD_HANDLE* handle);
int KVAACD_deleteHandle(KVAACD_HANDLE handle);
// value is read as a 32-bit integer; for key 9 value and extra point to floats (cut, boost).
int KVAACD_setConfigure(KVAACD_HANDLE handle, uint32_t key, intptr_t value, intptr_t extra);
int KVAACD_detectConfigure(KVAACD_HANDLE handle);
int KVAACD_getConfigure(KVAACD_HANDLE handle, uint32_t key, int32_t* value);
int KVAACD_releaseConfigure(KVAACD_HANDLE handle);
// Decodes every whole frame of the bytes given so far and carries the rest over. PCM is
// appended to output, never beyond output_capacity bytes: a frame whose PCM would not fit
// stays carried over for the next call.
int KVAACD_decode(KVAACD_HANDLE handle, const uint8_t* input, uint64_t input_length,
                  uint8_t* output, uint64_t output_capacity, uint64_t* output_length);
int KVAACD_flush(KVAACD_HANDLE handle);

}  // extern "C"
