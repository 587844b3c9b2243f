// How the tuner transport's device recording drives the recording store.
#pragma once

#include "native/control/NativeTransportInterface/INativeTransport.h"

namespace recstore {

// Writer operations for NativeTransportImpl::setRecordWriterOps: a new
// LocalContentsCreater per recording, fed with setRawStream, finished with
// the end record (an unfinished one keeps its data) and deleted.
NtRecordWriterOps transportWriterOps();

}  // namespace recstore
