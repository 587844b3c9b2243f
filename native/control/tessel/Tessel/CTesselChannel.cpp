/*
 * Fills, copies and compares service records whose id list and names sit in fixed arrays beside a
 * count or length. Setters and record copies pass through one bounded copy, which keeps the stored
 * count within the array. Comparison looks only at the counted bytes, since those after them may
 * be left over from earlier contents. The terrestrial service type is not stored but worked out
 * from the ids on each call.
 */
#include "CTesselChannel.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies `count` bytes (cut to `capacity`); with none, the destination is filled with 0xFF.
unsigned char copyBounded(unsigned char* to, const unsigned char* from, unsigned int count,
                          unsigned int capacity) {
  // A count of 25 for a 20-byte name gives 20; the rest is dropped.
  const unsigned int n = std::min(count, capacity);
  // A null source counts as empty whatever the count says.
  if (n == 0 || !from) {
    std::memset(to, 0xFF, capacity);
    return 0;
  }
  // memmove allows the source to overlap the destination, as when a setter is given the record's
  // own array. Bytes after n keep their old values.
  std::memmove(to, from, n);
  // The cast loses nothing, as the capacities used are 12 and 20.
  return static_cast<unsigned char>(n);
}

}  // namespace

CTesselChannel::CTesselChannel() { clear(); }

CTesselChannel::CTesselChannel(const CTesselChannel& other) : IUContainerContent(other) {
  // copyFrom writes only the counted bytes of each array, so the rest needs a defined value first.
  clear();
  copyFrom(other);
}

CTesselChannel& CTesselChannel::operator=(const CTesselChannel& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

void CTesselChannel::copyFrom(const CTesselChannel& o) {
  // Copied with the record although operator== ignores it.
  signal_intensity_ = o.signal_intensity_;
  network_id_ = o.network_id_;
  transport_stream_id_ = o.transport_stream_id_;
  service_id_ = o.service_id_;
  service_type_ = o.service_type_;
  broadcaster_id_ = o.broadcaster_id_;
  terrestrial_broadcaster_id_ = o.terrestrial_broadcaster_id_;
  // Counts and lengths are bounded by the arrays, so a damaged stored record copies no more
  // than they hold.
  affiliation_id_num_ = copyBounded(affiliation_id_, o.affiliation_id_, o.affiliation_id_num_,
                                    kAffiliationIdCapacity);
  si_prime_ts_id_ = o.si_prime_ts_id_;
  three_digit_number_ = o.three_digit_number_;
  branch_number_ = o.branch_number_;
  remote_control_number_ = o.remote_control_number_;
  physical_frequency_ = o.physical_frequency_;
  ts_name_length_ = copyBounded(ts_name_, o.ts_name_, o.ts_name_length_, kNameCapacity);
  service_name_length_ =
      copyBounded(service_name_, o.service_name_, o.service_name_length_, kNameCapacity);
}

bool CTesselChannel::operator==(IUContainerContent const& other) const {
  const auto* o = dynamic_cast<const CTesselChannel*>(&other);
  if (!o) return false;
  // The counts must match before any bytes are compared, so the limits below, taken from this
  // record, hold for both.
  if (network_id_ != o->network_id_ || transport_stream_id_ != o->transport_stream_id_ ||
      service_id_ != o->service_id_ || service_type_ != o->service_type_ ||
      broadcaster_id_ != o->broadcaster_id_ ||
      terrestrial_broadcaster_id_ != o->terrestrial_broadcaster_id_ ||
      affiliation_id_num_ != o->affiliation_id_num_ || si_prime_ts_id_ != o->si_prime_ts_id_ ||
      three_digit_number_ != o->three_digit_number_ || branch_number_ != o->branch_number_ ||
      remote_control_number_ != o->remote_control_number_ ||
      physical_frequency_ != o->physical_frequency_ || ts_name_length_ != o->ts_name_length_ ||
      service_name_length_ != o->service_name_length_)
    return false;
  // A damaged count of 200 is cut to 12, which keeps memcmp inside the arrays.
  const unsigned int ids = std::min<unsigned int>(affiliation_id_num_, kAffiliationIdCapacity);
  const unsigned int ts = std::min<unsigned int>(ts_name_length_, kNameCapacity);
  const unsigned int sv = std::min<unsigned int>(service_name_length_, kNameCapacity);
  return std::memcmp(affiliation_id_, o->affiliation_id_, ids) == 0 &&
         std::memcmp(ts_name_, o->ts_name_, ts) == 0 &&
         std::memcmp(service_name_, o->service_name_, sv) == 0;
}

unsigned int CTesselChannel::getTerrestrialServiceType(TesselStandard standard) const {
  unsigned int bits;
  if (standard == 1) {
    // Bits 4 and 3 of the service id; 0x0018 gives 3, hence type 2. The network id is not
    // consulted for this standard.
    bits = (service_id_ >> 3) & 3;
  } else if (standard == 0) {
    if ((network_id_ >> 12) != 0x7) return 0;  // not a terrestrial network
    // Bits 8 and 7 of the service id: 0x0580 gives 3, hence type 2, and 0x0400 gives 0, hence type
    // 1.
    bits = (service_id_ >> 7) & 3;
  } else {
    return 0;
  }
  // Indexed by the two bits; 1 and 2 both mean data.
  static constexpr unsigned int kType[4] = {1, 3, 3, 2};
  return kType[bits];
}

bool CTesselChannel::isOneSegmentBroadcast(TesselStandard standard) const {
  return getTerrestrialServiceType(standard) == 2;
}

void CTesselChannel::setAffiliationId(const unsigned char* ids, unsigned int count) {
  affiliation_id_num_ = copyBounded(affiliation_id_, ids, count, kAffiliationIdCapacity);
}

void CTesselChannel::setTSName(const unsigned char* name, unsigned int length) {
  ts_name_length_ = copyBounded(ts_name_, name, length, kNameCapacity);
}

void CTesselChannel::setServiceName(const unsigned char* name, unsigned int length) {
  service_name_length_ = copyBounded(service_name_, name, length, kNameCapacity);
}

// Most fields go to all ones as the unset value, but the service id goes to 0.
void CTesselChannel::clear() {
  signal_intensity_ = 0xFFFFFFFF;
  network_id_ = 0xFFFF;
  transport_stream_id_ = 0xFFFF;
  service_id_ = 0;
  service_type_ = TesselServiceType_Unknown;
  broadcaster_id_ = 0xFF;
  terrestrial_broadcaster_id_ = 0xFFFF;
  affiliation_id_num_ = 0;
  std::memset(affiliation_id_, 0xFF, sizeof affiliation_id_);
  si_prime_ts_id_ = 0xFFFF;
  three_digit_number_ = 0xFFFFFFFF;
  branch_number_ = 0xFFFFFFFF;
  remote_control_number_ = 0xFFFFFFFF;
  physical_frequency_ = 0xFFFFFFFF;
  ts_name_length_ = 0;
  // Zeros here, whereas copying an empty name fills the array with 0xFF. The two still compare
  // equal, because the length is 0.
  std::memset(ts_name_, 0, sizeof ts_name_);
  service_name_length_ = 0;
  std::memset(service_name_, 0, sizeof service_name_);
}
