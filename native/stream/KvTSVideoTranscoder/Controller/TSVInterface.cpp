// The C interface of the transcoder handles.
#include <new>

#include "Common/TSVResult.h"
#include "Controller/TSVideoTranscoderCtrl.h"
#include "KvTSVideoTranscoder.h"
#include "TSGOPEditorCore/TSVideoGOPEditorCtrl.h"

using TSV_LIB::CTSVideoTranscoderCtrlBase;

namespace {
// TSV_createHandle stores a base class pointer in the handle, so it has to be cast back to that
// same type and not to a derived controller.
CTSVideoTranscoderCtrlBase* Ctrl(TSV_HANDLE h) {
  return static_cast<CTSVideoTranscoderCtrlBase*>(h);
}
}  // namespace

extern "C" {

int32_t TSV_getLibraryVersion(void) { return 0x220000; }
int32_t TSV_getHWSupportInfo(void) { return TSV_LIB::TSV_ERR_ARGUMENT; }
int32_t TSV_getSWSupportInfo(void) { return TSV_LIB::TSV_ERR_ARGUMENT; }

// Type 0 makes the transcoder, type 1 is refused, and every other value goes to the GOP editor,
// which is given the type. *handle is written only on success.
int32_t TSV_createHandle(TSV_HANDLE* handle, int32_t type) {
  if (!handle) return TSV_LIB::TSV_ERR_ARGUMENT;
  if (type == 1) return TSV_LIB::TSV_ERR_NOT_SUPPORTED;
  // The handle owns the controller until TSV_deleteHandle.
  CTSVideoTranscoderCtrlBase* ctrl = nullptr;
  if (type == 0)
    ctrl = new (std::nothrow) TSV_LIB::CTSVideoTranscoderCtrl();
  else
    ctrl = new (std::nothrow) TSV_LIB::CTSVideoGOPEditorCtrl(type);
  if (!ctrl) return TSV_LIB::TSV_ERR_NO_MEMORY;
  *handle = ctrl;
  return TSV_LIB::TSV_OK;
}

int32_t TSV_setConfigure(TSV_HANDLE handle, int32_t kind, uint64_t value, uint64_t extra) {
  if (!handle) return TSV_LIB::TSV_ERR_ARGUMENT;
  return Ctrl(handle)->SetConfigure(kind, value, extra);
}

int32_t TSV_detectConfigure(TSV_HANDLE handle) {
  if (!handle) return TSV_LIB::TSV_ERR_ARGUMENT;
  // A C caller cannot catch an exception, so a failed allocation inside the controller is turned
  // into a result code here.
  try {
    return Ctrl(handle)->DetectConfigure();
  } catch (const std::bad_alloc&) {
    return TSV_LIB::TSV_ERR_NO_MEMORY;
  }
}

int32_t TSV_transcode(TSV_HANDLE handle, const uint8_t* input, uint64_t length,
                      const uint8_t** output, uint64_t* output_length, int32_t last) {
  if (!handle) return TSV_LIB::TSV_ERR_ARGUMENT;
  try {
    // For the transcoder, *output points into memory of the controller that the next call empties,
    // so the caller has to use or copy it before.
    return Ctrl(handle)->Transcode(input, length, output, output_length, uint8_t(last & 0xFF));
  } catch (const std::bad_alloc&) {
    return TSV_LIB::TSV_ERR_NO_MEMORY;
  }
}

int32_t TSV_deleteHandle(TSV_HANDLE handle) {
  if (!handle) return TSV_LIB::TSV_ERR_ARGUMENT;
  // The output last handed out goes with the controller, so the caller must be done with it.
  delete Ctrl(handle);
  return TSV_LIB::TSV_OK;
}

}  // extern "C"
