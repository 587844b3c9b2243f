/* C interface of the TS video transcoder library. Result codes: Common/TSVResult.h. */
#ifndef KV_TS_VIDEO_TRANSCODER_H
#define KV_TS_VIDEO_TRANSCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transcoder handle: created, given settings one kind at a time, fixed, fed transport-stream
   bytes and deleted. Handle types: 0 transcode, 1 refused, 2 GOP editor that checks the
   transcode settings, any other a GOP editor that does not. */
typedef void* TSV_HANDLE;

typedef enum { TSV_VIDEO_TYPE_MPEG2 = 0, TSV_VIDEO_TYPE_H264 = 1 } _TSV_VIDEO_TYPE;

/* Setting kind 4. */
typedef struct {
  uint32_t first_word;
  uint32_t second_word;
  uint32_t output_video_type; /* _TSV_VIDEO_TYPE */
  uint32_t encoder_option;
  uint64_t max_bit_rate;     /* kbit/s */
  uint64_t average_bit_rate; /* kbit/s */
  uint32_t video_profile;
  uint32_t mpeg2_level;
  uint32_t h264_level; /* level x 10 */
  uint32_t picture_size_code;
  uint32_t aspect_ratio; /* 0 from the source, 1 4:3, 2 16:9 */
  uint8_t sd_limit;
  uint8_t standard_size;
  uint64_t reserved[6];
} _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER;

/* Setting kind 5. */
typedef struct {
  uint32_t checkout_form; /* 1: fixed forms by fixed_form_code; else size_preset */
  uint32_t first_word;
  uint32_t second_word;
  uint32_t size_preset;     /* 1 to 8 */
  uint32_t fixed_form_code; /* 1 or 2 */
  uint32_t aspect_ratio;
  uint64_t reserved[6];
} _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER;

/* Setting kind 6: GOP ranges to keep, ascending. */
typedef struct {
  uint64_t first_gop;
  uint64_t unused1;
  uint64_t last_gop;
  uint64_t unused2;
} _TSV_GOP_EDIT_ENTRY;

typedef struct {
  uint64_t count;
  const _TSV_GOP_EDIT_ENTRY* entries;
} _TSV_GOP_EDIT_LIST;

int32_t TSV_getLibraryVersion(void);
int32_t TSV_getHWSupportInfo(void);
int32_t TSV_getSWSupportInfo(void);
int32_t TSV_createHandle(TSV_HANDLE* handle, int32_t type);
int32_t TSV_setConfigure(TSV_HANDLE handle, int32_t kind, uint64_t value, uint64_t extra);
int32_t TSV_detectConfigure(TSV_HANDLE handle);
/* The output points into the handle's buffer, valid until the next call on the handle. */
int32_t TSV_transcode(TSV_HANDLE handle, const uint8_t* input, uint64_t length,
                      const uint8_t** output, uint64_t* output_length, int32_t last);
int32_t TSV_deleteHandle(TSV_HANDLE handle);

/* AVC resolution checker. */
typedef void* TSV_ABV_HANDLE;

/* parse_seconds: 0 means 10; above 60 is refused (-10003). */
int32_t TSV_ABV_createHandle(TSV_ABV_HANDLE* handle, uint16_t program_number,
                             uint32_t parse_seconds);
int32_t TSV_ABV_checkData(TSV_ABV_HANDLE handle, const uint8_t* data, uint64_t length,
                          uint8_t* finished);
int32_t TSV_ABV_getInfo(TSV_ABV_HANDLE handle, uint8_t* h264, uint8_t* non_standard_size);
int32_t TSV_ABV_getData(TSV_ABV_HANDLE handle, const uint8_t** data, uint64_t* length);
int32_t TSV_ABV_deleteHandle(TSV_ABV_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
