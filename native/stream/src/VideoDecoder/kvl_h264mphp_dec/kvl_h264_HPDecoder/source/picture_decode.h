// The decoding of one picture in three tasks: decode (slice headers read
// again, macroblock parsing), decode complete (motion) and reconstruct.
#pragma once

namespace kvl_h264hp {

struct DecoderContext;
struct StorablePicture;

// On the parsing thread when a picture is handed over, in decoding order: the
// deblocking flag from the behaviour, the skip level applied (a lower level
// takes effect step by step), a picture without slices marked broken; sets
// whether the picture is decoded.
void PrepareDecode(DecoderContext& ctx, StorablePicture* picture);

// The three tasks of a picture, each after the one before; a picture's
// decode-complete task runs once its references finished theirs, its
// reconstruct task once they are reconstructed.
// Decode: slice headers read again, macroblocks parsed (pictures of I, P and B
// slices in frames, fields and MBAFF frames; without sample decoding, the
// context's decodeSamples 0, only the slice headers are read). The slice NAL
// buffers go back to their pool.
void ProcessDecode(DecoderContext& ctx, StorablePicture* picture);
// Decode complete: motion vectors, kept for the direct prediction of later pictures.
void ProcessDecodeComplete(DecoderContext& ctx, StorablePicture* picture);
// Reconstruct: references checked again, prediction and residual, deblocking,
// border expansion; then the picture is completed (FinishPictureAtOnce).
// An error marks the picture broken and is left as the worker error; what was
// parsed before it is still reconstructed, the rest grey.
void ProcessReconstruct(DecoderContext& ctx, StorablePicture* picture);

// All of it on the calling thread.
void DecodePictureInOrder(DecoderContext& ctx, StorablePicture* picture);

}  // namespace kvl_h264hp
