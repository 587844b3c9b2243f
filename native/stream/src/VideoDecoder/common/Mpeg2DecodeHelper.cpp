/*
 * Unpacks MPEG-2 video headers into plain integer structs and keeps the table that gives pictures
 * their presentation times. ParsePicture walks from start code to start code and fills the structs
 * the caller supplied. In TimeStampManager the setters store a given time, or one extrapolated
 * from the last base, under the temporal_reference; GetTime corrects it for repeated fields and
 * frees the entry. Order matters there: the setters move the base, and each GetTime may change the
 * field count that later calls of both kinds use.
 */
#include "Mpeg2DecodeHelper.h"

#include <cstring>

namespace {

// Reads bits most significant first from a range whose length was checked by the caller.
class Bits {
 public:
  Bits(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  // Reading 4 bits twice from 0xB5 gives 11, then 5. Bits past the end read as 0 while the
  // position still advances.
  int64_t Read(int count) {
    int64_t v = 0;
    for (int i = 0; i < count; ++i) {
      const uint32_t byte = pos_ >> 3;
      const int bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  void Skip(int count) { pos_ += static_cast<uint32_t>(count); }

 private:
  const uint8_t* p_;
  uint32_t n_;
  uint32_t pos_ = 0;
};

}  // namespace

namespace Mpeg2DecodeHelper {

uint32_t SearchStartCode(const uint8_t* b, uint32_t n, const uint8_t** found) {
  if (!b || !found) return 0x80004003u;
  for (uint32_t i = 0; i + 3 <= n; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      *found = b + i;
      return 0;
    }
  }
  *found = nullptr;
  return 0x80004005u;
}

// Big-endian, so the bytes 00 00 01 B3 give 0x000001B3. The caller must provide four readable
// bytes.
uint32_t GetCode(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void ParsePicture(const uint8_t* bytes, uint32_t length, SequenceHeader* sh, GopHeader* gop,
                  PictureHeader* ph, PictureCodingExtension* pce, SequenceExtension* se,
                  SequenceDisplayExtension* sde) {
  // Clearing first makes present == 0 mean that the header did not occur.
  if (sh) std::memset(sh, 0, sizeof *sh);
  if (gop) std::memset(gop, 0, sizeof *gop);
  if (ph) std::memset(ph, 0, sizeof *ph);
  if (pce) std::memset(pce, 0, sizeof *pce);
  if (se) std::memset(se, 0, sizeof *se);
  if (sde) std::memset(sde, 0, sizeof *sde);
  if (!bytes) return;
  const uint8_t* end = bytes + length;
  const uint8_t* p = bytes;
  while (p < end) {
    const uint8_t* at = nullptr;
    if (SearchStartCode(p, static_cast<uint32_t>(end - p), &at) != 0 || end - at < 4) break;
    const uint32_t left = static_cast<uint32_t>(end - at);  // from the start code on
    const uint8_t code = at[3];
    Bits r(at + 4, left - 4);
    // The fields take 61 bits, thus 8 bytes behind the 4 of the start code. left runs to the end
    // of the range, not to the next start code.
    if (code == 0xB3 && sh && left >= 12) {
      sh->present = 1;
      sh->horizontal_size = r.Read(12);
      sh->vertical_size = r.Read(12);
      sh->aspect_ratio_information = r.Read(4);
      sh->frame_rate_code = r.Read(4);
      // The stream counts in units of 400 bit/s: 15000 becomes 6000000.
      sh->bit_rate = r.Read(18) * 400;
      // A marker bit, which carries no value but must be passed to keep the following fields
      // aligned.
      r.Skip(1);
      sh->vbv_buffer_size = r.Read(10);
    } else if (code == 0xB8 && gop && left >= 8) {
      gop->present = 1;
      gop->drop_frame_flag = r.Read(1);
      gop->hours = r.Read(5);
      gop->minutes = r.Read(6);
      r.Skip(1);
      gop->seconds = r.Read(6);
      gop->pictures = r.Read(6);
      gop->closed_gop = r.Read(1);
      gop->broken_link = r.Read(1);
    } else if (code == 0x00 && ph && left >= 9) {
      ph->present = 1;
      ph->temporal_reference = r.Read(10);
      ph->picture_coding_type = r.Read(3);
      ph->vbv_delay = r.Read(16);
    } else if (code == 0xB5 && left >= 5) {
      // Extensions share one start code; their first four bits tell which kind follows.
      const int64_t id = r.Read(4);
      if (id == 8 && pce && left >= 9) {
        // A unit of two field pictures has two of these extensions, and the values of the later
        // one remain.
        std::memset(pce, 0, sizeof *pce);
        pce->present = 1;
        pce->f_code[0][0] = r.Read(4);
        pce->f_code[0][1] = r.Read(4);
        pce->f_code[1][0] = r.Read(4);
        pce->f_code[1][1] = r.Read(4);
        pce->intra_dc_precision = r.Read(2);
        pce->picture_structure = r.Read(2);
        pce->top_field_first = r.Read(1);
        pce->frame_pred_frame_dct = r.Read(1);
        pce->concealment_motion_vectors = r.Read(1);
        pce->q_scale_type = r.Read(1);
        pce->intra_vlc_format = r.Read(1);
        pce->alternate_scan = r.Read(1);
        pce->repeat_first_field = r.Read(1);
        pce->chroma_420_type = r.Read(1);
        pce->progressive_frame = r.Read(1);
      } else if (id == 1 && se && left >= 10) {
        se->present = 1;
        se->profile_and_level_indication = r.Read(8);
        se->progressive_sequence = r.Read(1);
        se->chroma_format = r.Read(2);
        se->horizontal_size_extension = r.Read(2);
        se->vertical_size_extension = r.Read(2);
        se->bit_rate_extension = r.Read(12);
        r.Skip(1);
        se->vbv_buffer_size_extension = r.Read(8);
        se->low_delay = r.Read(1);
        se->frame_rate_extension_n = r.Read(2);
        se->frame_rate_extension_d = r.Read(5);
      } else if (id == 2 && sde && left >= 12) {
        // Without this, colour values of an earlier extension would linger when the new one has
        // none.
        std::memset(sde, 0, sizeof *sde);
        sde->present = 1;
        sde->video_format = r.Read(3);
        sde->colour_description = r.Read(1);
        if (sde->colour_description == 1) {
          sde->colour_primaries = r.Read(8);
          sde->transfer_characteristics = r.Read(8);
          sde->matrix_coefficients = r.Read(8);
        }
        sde->display_horizontal_size = r.Read(14);
        r.Skip(1);
        sde->display_vertical_size = r.Read(14);
      }
    }
    // Resumes on the code byte, not behind it, since a code of 00 can be the first zero of the
    // next start code.
    p = at + 3;
  }
}

}  // namespace Mpeg2DecodeHelper

// ---- time table

void TimeStampManager::setTime(int tr, int64_t time, int64_t second_time, int explicit_time,
                               uint32_t w0, uint32_t w1, int rff, int progressive, uint32_t w2) {
  if (tr < 0) return;
  // Reference 20 in a table of 15 slots grows it to 40. The table never has fewer than 15, so
  // doubling always leaves room for tr.
  if (tr >= static_cast<int>(table_.size())) table_.resize(static_cast<size_t>(tr) * 2);
  Slot& slot = table_[static_cast<size_t>(tr)];
  // The next group may enter the same reference before the old picture was read out, so it waits
  // in second. With both occupied, second is overwritten.
  TimeStampInformation& e = slot.first.occupied ? slot.second : slot.first;
  e.time = time;
  e.second_time = second_time;
  e.occupied = true;
  e.explicit_time = explicit_time;
  e.repeat_first_field = rff;
  e.progressive_sequence = progressive;
  e.words[0] = w0;
  e.words[1] = w1;
  e.words[2] = w2;
  ++entered_;
}

void TimeStampManager::SetTime(int tr, int64_t time, int64_t second_time, uint32_t w0, uint32_t w1,
                               int rff, int progressive, uint32_t w2) {
  // A time from the stream becomes the base for the pictures entered after it.
  base_temporal_reference_ = tr;
  base_time_ = time;
  setTime(tr, time, second_time, 1, w0, w1, rff, progressive, w2);
}

void TimeStampManager::SetTime(int tr, uint32_t w0, uint32_t w1, int rff, int progressive,
                               uint32_t w2) {
  // With base reference 2 at time 1000 and an average of 100, reference 5 gets 1300 and reference
  // 0 gets 800.
  const int64_t time = (tr - base_temporal_reference_) * average_ + base_time_;
  setTime(tr, time, -1, 0, w0, w1, rff, progressive, w2);
}

void TimeStampManager::SetGopHead(int tr, int64_t time, int64_t second_time, uint32_t w0,
                                  uint32_t w1, int rff, int progressive, uint32_t w2) {
  entered_ = 0;
  base_temporal_reference_ = tr;
  base_time_ = time;
  setTime(tr, time, second_time, 1, w0, w1, rff, progressive, w2);
}

void TimeStampManager::SetGopHead(int tr, uint32_t w0, uint32_t w1, int rff, int progressive,
                                  uint32_t w2) {
  // References start over in the new group, so the pictures entered in the old one are added. With
  // reference 2 both old and new, base 1000, average 100, 12 entered and 4 extra fields this gives
  // 1000 + 1200 + 200 = 2400. It must be computed before the base and counter are replaced.
  const int64_t time = (tr + entered_ - base_temporal_reference_) * average_ + base_time_ +
                       average_ * extra_fields_ / 2;
  base_temporal_reference_ = tr;
  base_time_ = time;
  entered_ = 0;
  setTime(tr, time, -1, 0, w0, w1, rff, progressive, w2);
}

int TimeStampManager::getRepeatFirstFieldCount(const TimeStampInformation& e) {
  // In a progressive sequence a repeat shows whole frames, so it counts as two fields instead of
  // one.
  return e.progressive_sequence ? 2 * e.repeat_first_field : e.repeat_first_field;
}

int TimeStampManager::GetTime(int tr, int64_t* time, int64_t* second_time, uint32_t* w0,
                              uint32_t* w1, int* rff, int* progressive, uint32_t* w2) {
  if (!time || !second_time || !w0 || !w1 || !rff || !progressive || !w2 || tr < 0 ||
      tr >= static_cast<int>(table_.size()))
    return 1;
  // Reference 0 is the first of a group in display order, so the delay is counted anew.
  if (tr == 0) extra_fields_ = 0;
  Slot& slot = table_[static_cast<size_t>(tr)];
  const TimeStampInformation& e = slot.first;
  int64_t t = e.time;
  if (tr >= base_temporal_reference_) {
    // Each extra field delays by half a frame: 3 fields at an average of 100 add 150. The
    // picture's own repeat is counted afterwards because it delays only its successors. Times from
    // the stream are taken as they are.
    if (!e.explicit_time) t += extra_fields_ * average_ / 2;
    extra_fields_ += getRepeatFirstFieldCount(e);
  } else if (!e.explicit_time) {
    // These pictures are shown before the base, so longer display moves them earlier. With base 2,
    // average 100 and one repeat each in pictures 0 and 1, picture 0 moves back by 100 and picture
    // 1 by 50. The loop needs their entries still in first, hence reading in display order.
    int fields = 0;
    for (int k = tr; k < base_temporal_reference_ && k < static_cast<int>(table_.size()); ++k)
      fields += getRepeatFirstFieldCount(table_[static_cast<size_t>(k)].first);
    t -= fields * average_ / 2;
  }
  *time = t;
  *second_time = e.second_time;
  *w0 = e.words[0];
  *w1 = e.words[1];
  *rff = e.repeat_first_field;
  *progressive = e.progressive_sequence;
  *w2 = e.words[2];
  last_output_ = t;
  // e refers to slot.first, so this may happen only after the outputs are copied. A waiting
  // picture of the next group moves up.
  slot.first = slot.second;
  slot.second = TimeStampInformation{};
  return 0;
}

void TimeStampManager::ClearTable() {
  for (Slot& s : table_) s = Slot{};
  extra_fields_ = 0;
  base_temporal_reference_ = 0;
  base_time_ = 0;
  last_output_ = INT64_MIN;
}

void TimeStampManager::SetFrameRate(int64_t rate, int64_t scale) {
  // Half the rate is added to round to the nearest tick of 1/27000000 second: 25/1 gives 1080000.
  // A rate of 0 or less keeps the old duration.
  if (rate > 0) frame_duration_ = (scale * 27000000 + rate / 2) / rate;
}
