/* C interface of the TS video transcoder library. Result codes: Common/TSVResult.h. */
#ifndef KV_TS_VIDEO_TRANSCODER_H
#define KV_TS_VIDEO_TRANSCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
