#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_decode.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/header.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/nalucommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_nalul_manager.h"
#include "platform/log/log.h"

namespace kvl_h264hp {

namespace {

// Zero bytes after each slice payload: the residual reader fetches whole
// words ahead of its position.
constexpr size_t kPayloadPadding = 128;

struct ParsedSlice {
  std::vector<uint8_t> payload;  // padded
  int32_t length = 0;
  int32_t dataBit = 0;  // first bit of the slice data
};

void ResetWork(PictureWork& w, const StorablePicture& pic, const PpsRecord& pps) {
  w.widthInMbs = pic.widthInMbs;
  w.heightInMbs = pic.heightInMbs;
  const size_t n = size_t(w.widthInMbs) * w.heightInMbs;
  w.mbs.resize(n);
  w.coeffs.resize(n * kCoeffPerMb);
  for (size_t i = 0; i < n; ++i) {
    MacroblockRecord& mb = w.mbs[i];
    mb = MacroblockRecord();
    mb.mbAddr = static_cast<int32_t>(i);
    mb.posX = static_cast<int32_t>(i % size_t(w.widthInMbs)) * 16;
    mb.posY = static_cast<int32_t>(i / size_t(w.widthInMbs)) * 16;
    mb.mbType = kMbConcealed;
  }
  w.mbaff = pic.mbaffFlag ? 1 : 0;
  if (w.mbaff) {
    // Pairs: the bottom macroblock 16 lines below the top one.
    for (size_t i = 0; i < n; ++i) {
      const size_t pair = i / 2;
      w.mbs[i].posX = static_cast<int32_t>(pair % size_t(w.widthInMbs)) * 16;
      w.mbs[i].posY = static_cast<int32_t>(pair / size_t(w.widthInMbs)) * 32 + (i & 1 ? 16 : 0);
    }
  }
  w.chromaFormat = pic.chroma_format_idc;
  w.fieldScan = pic.structure != kFrame ? 1 : 0;
  w.constrainedIntraPred = pps.constrained_intra_pred_flag;
  w.chromaQpOffset[0] = pps.chroma_qp_index_offset;
  w.chromaQpOffset[1] = pps.second_chroma_qp_index_offset;
}

// The motion of every inter macroblock, slice by slice (each B slice with
// its co-located data).
void DeriveMotion(StorablePicture& picture, DecodeParam& param, PictureBuffer& buf,
                  const std::vector<int32_t>& directSpatial, int32_t* error, bool* refProblem) {
  PictureWork& w = param.work;
  int32_t slice = -1;
  MotionSlice ms;
  param.colocated.mapsValid = false;  // the maps of an earlier picture are not this one's
  for (size_t i = 0; i < w.mbs.size(); ++i) {
    PrefetchRecordAhead(w, i);
    MacroblockRecord& mb = w.mbs[i];
    if (mb.sliceNum < 0) continue;
    if (mb.sliceNum != slice) {
      slice = mb.sliceNum;
      SliceRecord& s = buf.slices[size_t(slice)];
      ms = MotionSlice();
      ms.refs = &s.refs;
      ms.sliceType = s.slice_type;
      ms.directSpatial = directSpatial[size_t(slice)];
      ms.numRefIdxActive[0] = s.num_ref_idx_active[0];
      ms.numRefIdxActive[1] = s.num_ref_idx_active[1];
      if (s.slice_type == 1) {
        param.currentSlice = &s;
        param.sps = &buf.sps;
        ComputeColocated(&picture, &param);
        const ColocatedParams& c = param.colocated;
        ms.colocated = c.picture;
        ms.colocatedField[0] = c.topField;
        ms.colocatedField[1] = c.bottomField;
        for (int map = 0; map < 2; ++map) {
          ms.colIndexMap[map] = c.indexMap[map].data();
          ms.colIndexCount[map] = c.indexMap[map].size();
        }
        for (int t = 0; t < 3; ++t) {
          ms.distScaleFactor[t] = param.distScaleFactor[t];
          ms.list1LongTerm[t] = s.refs.isLongTerm[t ? 1 + 2 * t : 1][0];
        }
      }
    }
    const StorablePicture* colocatedRead = nullptr;
    ms.colocatedRead = &colocatedRead;
    MakeMVOneMacroblock(w, mb, ms, &picture, error, refProblem);
    if (colocatedRead &&
        (param.colocatedUsed.empty() || param.colocatedUsed.back() != colocatedRead))
      param.colocatedUsed.push_back(colocatedRead);
  }
}

// The motion of the picture kept for the direct prediction of later pictures.
void StoreMotion(StorablePicture& picture, const PictureWork& w) {
  PictureSideArrays& side = picture.side;
  const size_t n = w.mbs.size();
  if (side.refIdxArray[1].size() < 4 * n || side.mvArray[1].size() < 32 * n ||
      side.refPicArray[1].size() < 4 * n || side.fieldDecoded.size() < n)
    return;
  for (size_t a = 0; a < n; ++a) {
    const MacroblockRecord& mb = w.mbs[a];
    side.fieldDecoded[a] = static_cast<uint8_t>(mb.isFieldMb);
    for (int l = 0; l < 2; ++l) {
      int8_t* ref = side.refIdxArray[l].data() + 4 * a;
      StorablePicture** pic = side.refPicArray[l].data() + 4 * a;
      int16_t* mv = side.mvArray[l].data() + 32 * a;
      if (IsInterMb(mb.mbType)) {
        std::copy_n(mb.refIdx[l], 4, ref);
        std::copy_n(mb.refPic[l], 4, pic);
        std::copy_n(&mb.mv[l][0][0], 32, mv);
      } else {
        std::fill_n(ref, 4, int8_t{-1});
        std::fill_n(pic, 4, nullptr);
        std::fill_n(mv, 32, int16_t{0});
      }
    }
  }
}

// Whether the skip level leaves the picture undecoded. A lower requested
// level takes effect step by step: from 2 at the next picture without B
// slices, from 1 at the next P or B picture, from 3 and 4 at the next intra
// picture.
bool SkippedByLevel(DecoderContext& ctx, const StorablePicture& pic) {
  const int32_t req = ctx.skipLevel;
  int32_t& eff = ctx.effectiveSkipLevel;
  if (pic.codingType == kCodingOnlyI || req >= eff) {
    eff = req;
  } else if (eff == 2 && pic.codingType == kCodingHasP) {
    eff = std::max(req, 1);
  } else if (eff == 1) {
    eff = req;
  }
  switch (eff) {
    case 1:
      return pic.nal_ref_idc == 0;
    case 2:
      return pic.codingType == kCodingHasB;
    case 3: {
      // A view other than the base view keeps its anchor pictures, which
      // refer to other views only (P slices); the base view its intra ones.
      const bool otherView = pic.mvc.nonBaseView && pic.mvc.view_order_index != 0;
      const auto kept = [otherView](const StorablePicture& p) {
        return otherView ? p.mvc.anchor_pic_flag != 0 : p.codingType == kCodingOnlyI;
      };
      if (kept(pic)) return false;
      // The second field of a pair whose first field is kept.
      const StorablePicture* first = pic.structure == kTopField      ? pic.bottomField
                                     : pic.structure == kBottomField ? pic.topField
                                                                     : nullptr;
      return !(first && kept(*first) && !first->is_skipped);
    }
    case 4:
      return true;
    default:
      return false;
  }
}

}  // namespace

void PrepareDecode(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  picture->deblockingFlag =
      ctx.deblockingMode == 0 || (ctx.deblockingMode == 1 && picture->nal_ref_idc != 0);
  picture->toDecode = 0;
  if (!picture->pictureBuffer || picture->nonExisting || picture->is_skipped || picture->is_broken)
    return;
  if (picture->pictureBuffer->slices.empty()) {
    SetPictureIsBroken(ctx, picture);
    return;
  }
  if (ctx.decodeSamples && SkippedByLevel(ctx, *picture)) {
    SetPictureIsSkipped(ctx, picture);
    return;
  }
  picture->toDecode = 1;
}

void ProcessDecode(DecoderContext& ctx, StorablePicture* picture) {
  PictureContext& pc = Pics(ctx);
  if (!picture->toDecode) {
    ReturnPictureSlices(ctx, picture);
    return;
  }
  PictureBuffer& buf = *picture->pictureBuffer;
  const SliceHeaderSource src{&buf.sps, &buf.pps, buf.header[2], picture->top_poc,
                              picture->bottom_poc};
  // Every slice header read again.
  std::vector<ParsedSlice> parsed(buf.slices.size());
  std::vector<int32_t> cabacInitIdc(buf.slices.size());
  std::vector<int32_t> directSpatial(buf.slices.size());
  bool decodable = ctx.decodeSamples && buf.sps.bit_depth_luma_minus8 == 0 &&
                   buf.sps.bit_depth_chroma_minus8 == 0 && picture->chroma_format_idc <= 1;
  for (size_t i = 0; i < buf.slices.size(); ++i) {
    SliceRecord& s = buf.slices[i];
    SliceDecodeState state;
    try {
      NalUnitRecord nal;
      if (!s.nal || !ConvertRBSPtoNALU(s.nal->data, static_cast<uint32_t>(s.nal->length), nal))
        RaiseError(&state.decodeError, kErrMalformed);
      BitReader r;
      ConvertNALUtoBitstream(nal, r);
      DecodeSliceHeader(src, s, state, r);
      const int64_t firstMb = int64_t{s.first_mb_in_slice} * (1 + s.MbaffFrameFlag);
      if (firstMb >= picture->numMbs) RaiseError(&state.decodeError, kErrMalformed);
      cabacInitIdc[i] = state.cabac_init_idc;
      directSpatial[i] = state.direct_spatial_mv_pred_flag;
      if (decodable) {
        ParsedSlice& p = parsed[i];
        p.length = r.byteLength;
        p.payload.assign(r.data, r.data + r.byteLength);
        p.payload.resize(p.payload.size() + kPayloadPadding, 0);
        p.dataBit = r.bitOffset;
      }
    } catch (const DecodeError& e) {
      SetPictureIsBroken(ctx, picture);
      pc.workerError = e.code;
      ReturnPictureSlices(ctx, picture);
      return;
    }
  }
  ReturnPictureSlices(ctx, picture);
  if (!decodable) {
    if (ctx.decodeSamples) SetPictureIsSkipped(ctx, picture);
    return;
  }
  DecodeParam* param = nullptr;
  {
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    param = GetDecodeParam(pc.decodeParams.get());
    picture->decodeParam = param;
  }
  if (!param) {
    pc.workerError = kErrNoMemory;
    SetPictureIsBroken(ctx, picture);
    return;
  }
  param->parsed = 0;
  PictureWork& w = param->work;
  try {
    ResetWork(w, *picture, buf.pps);
    param->directSpatial = directSpatial;
    param->colocatedUsed.clear();
  } catch (const std::bad_alloc&) {
    pc.workerError = kErrNoMemory;
    SetPictureIsBroken(ctx, picture);
    return;
  }
  AssignQuantParam(buf.sps, buf.pps, w.scales);
  w.structure = picture->structure;
  w.direct8x8Inference = buf.sps.direct_8x8_inference_flag;
  w.slices.assign(buf.slices.size(), {});
  for (size_t i = 0; i < buf.slices.size(); ++i)
    w.slices[i] = {&buf.slices[i].refs, buf.slices[i].weights.get()};
  // The macroblocks of each slice.
  int32_t error = 0;
  for (size_t i = 0; i < buf.slices.size(); ++i) {
    const SliceRecord& s = buf.slices[i];
    const ParsedSlice& p = parsed[i];
    MbSliceParams params;
    params.bitOffset = p.dataBit;
    params.firstMb = s.first_mb_in_slice * (picture->mbaffFlag ? 2 : 1);
    params.sliceNum = static_cast<int32_t>(i);
    params.sliceType = s.slice_type;
    params.sliceQp = s.SliceQPY;
    params.numRefIdxActive[0] = s.num_ref_idx_active[0];
    params.numRefIdxActive[1] = s.num_ref_idx_active[1];
    params.direct8x8Inference = buf.sps.direct_8x8_inference_flag;
    params.disableDeblocking = s.disable_deblocking_filter_idc;
    params.filterOffsetA = s.FilterOffsetA;
    params.filterOffsetB = s.FilterOffsetB;
    params.cabacInitIdc = cabacInitIdc[i];
    try {
      if (buf.pps.entropy_coding_mode_flag) {
        DecodeOneSliceCabac(w, p.payload.data(), p.length, params, buf.pps, &error);
      } else {
        DecodeOneSliceCavlc(w, p.payload.data(), p.length, params, buf.pps, &error);
      }
    } catch (const DecodeError& e) {
      error = e.code;
      break;
    }
  }
  if (!error) {
    // Macroblocks between slices or after the last one are concealed.
    const auto missing = std::count_if(w.mbs.begin(), w.mbs.end(),
                                       [](const MacroblockRecord& mb) { return mb.sliceNum < 0; });
    if (missing)
      zeph::log::writef(zeph::log::Level::Debug, "H264HP", "%d of %d macroblocks in no slice",
                        static_cast<int>(missing), static_cast<int>(w.mbs.size()));
  }
  if (error) {
    // What was parsed before the error is still reconstructed, the rest grey.
    SetPictureIsBroken(ctx, picture);
    pc.workerError = error;
  }
  param->parsed = 1;
}

void ProcessDecodeComplete(DecoderContext& ctx, StorablePicture* picture) {
  DecodeParam* param = picture->decodeParam;
  if (!param || !param->parsed || !picture->pictureBuffer) return;
  PictureWork& w = param->work;
  PictureBuffer& buf = *picture->pictureBuffer;
  // Motion of every macroblock, slice after slice.
  bool refProblem = false;
  int32_t motionError = 0;
  try {
    DeriveMotion(*picture, *param, buf, param->directSpatial, &motionError, &refProblem);
  } catch (const DecodeError& e) {
    if (!picture->is_broken) {
      SetPictureIsBroken(ctx, picture);
      Pics(ctx).workerError = e.code;
    }
  } catch (const std::bad_alloc&) {
    SetPictureIsBroken(ctx, picture);
    Pics(ctx).workerError = kErrNoMemory;
  }
  StoreMotion(*picture, w);
  // Prediction from a missing, skipped or broken picture.
  if (refProblem) SetPictureIsBroken(ctx, picture);
  CompleteSkippedMB(w);
}

void ProcessReconstruct(DecoderContext& ctx, StorablePicture* picture) {
  PictureContext& pc = Pics(ctx);
  DecodeParam* param = picture->decodeParam;
  if (param && param->parsed && !picture->is_skipped) {
    ImageView* view = GetImageForPicture(pc.imageManager.get(), picture);
    if (view) {
      PictureWork& w = param->work;
      // Every reference is reconstructed now, so its marks are final: a
      // picture predicted from one that turned out skipped or broken, or
      // without an image, is broken whichever worker ran first.
      bool usable = true;
      for (const StorablePicture* c : param->colocatedUsed) usable = usable && UsableReference(c);
      for (size_t i = 0; i < w.mbs.size() && usable; ++i) {
        PrefetchRecordAhead(w, i);
        const MacroblockRecord& mb = w.mbs[i];
        if (!IsInterMb(mb.mbType)) continue;
        for (int q = 0; q < 4; ++q) {
          const int dir = mb.b8PredDir[q];
          for (int l = 0; l < 2; ++l) {
            if ((dir == 2 || dir == l) && !UsableReference(mb.refPic[l][q])) usable = false;
          }
        }
      }
      if (!usable) SetPictureIsBroken(ctx, picture);
      const bool failed =
          !ReconstructPicture(w, *view, picture->deblockingFlag != 0, picture->structure != kFrame);
      ExpandPictureHP(picture);
      if (failed) {
        SetPictureIsBroken(ctx, picture);
        pc.workerError = kErrMalformed;
      }
    }
  }
  FinishPictureAtOnce(ctx, picture);
}

void DecodePictureInOrder(DecoderContext& ctx, StorablePicture* picture) {
  PrepareDecode(ctx, picture);
  ProcessDecode(ctx, picture);
  ProcessDecodeComplete(ctx, picture);
  ProcessReconstruct(ctx, picture);
}

}  // namespace kvl_h264hp
