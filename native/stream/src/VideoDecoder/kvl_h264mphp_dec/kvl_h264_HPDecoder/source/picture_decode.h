// The decoding of one picture on the calling thread: the decode task (slice
// headers read again, macroblock parsing), then reconstruction and deblocking.
#pragma once

namespace kvl_h264hp {

struct DecoderContext;
struct StorablePicture;

// Decodes the picture's samples where the decoder can: pictures of I slices
// in frames or fields, CAVLC or CABAC. Pictures with P or B slices and MBAFF
// frames are parsed
// and marked skipped; other pictures have their slice headers read and are
// marked skipped. Without sample decoding (the context's
// decodeSamples 0) only the slice headers are read. An error marks the picture broken and is left
// as the worker error; what was parsed before it is still reconstructed, the rest grey.
void DecodePictureInOrder(DecoderContext& ctx, StorablePicture* picture);

}  // namespace kvl_h264hp
