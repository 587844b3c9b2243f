/*
 * Maps command line names to section types and back, and turns the tables a section manager
 * delivers into JSON text. Both name lookups search kTypes, while tableJson picks a builder by
 * type and hands it the manager. The builders work alike: they ask the manager for its section
 * wrappers, return an empty string if it has none to give, and then walk the entries, fetching a
 * loop handle for each index. Raw bytes such as names, times and logos come out as hex. Nothing is
 * kept between calls.
 */
#include "section_tables.h"

#include <cstdio>
#include <cstdlib>

#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiManagers.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace zeph::enginerun {

namespace {

// One row of the name table. keyed tells whether the name must be followed by a colon and a key.
struct Named {
  const char* name;
  TesselSectionType type;
  bool keyed;
};

// Searched from the top in both directions, so a name or type that appeared twice would resolve to
// its first row. The schedule rows follow 8 + N: eit-schedule-3 is type 11.
constexpr Named kTypes[] = {
    {"sdt", TesselSectionType_SDT_ACTUAL, false},
    {"sdt-other", TesselSectionType_SDT_OTHER, false},
    {"eit-pf", TesselSectionType_EIT_PF_ACTUAL, true},
    {"eit-pf-other", TesselSectionType_EIT_PF_OTHER, true},
    {"eit-schedule-0", TesselSectionType(8), true},
    {"eit-schedule-1", TesselSectionType(9), true},
    {"eit-schedule-2", TesselSectionType(10), true},
    {"eit-schedule-3", TesselSectionType(11), true},
    {"eit-schedule-4", TesselSectionType(12), true},
    {"eit-schedule-5", TesselSectionType(13), true},
    {"eit-schedule-6", TesselSectionType(14), true},
    {"eit-schedule-7", TesselSectionType(15), true},
    {"bit", TesselSectionType_BIT, false},
    {"sdtt", TesselSectionType_SDTT, true},
    {"sdtt-strong", TesselSectionType_SDTT_STRONG, true},
    {"cdt", TesselSectionType_CDT, true},
    {"nbit-reference", TesselSectionType_NBIT_REFERENCE, false},
    {"nbit-message", TesselSectionType_NBIT_MESSAGE, false},
    {"ldt", TesselSectionType_LDT, true},
    {"l-eit", TesselSectionType_L_EIT, true},
    {"n-eit", TesselSectionType_N_EIT, true},
    {"m-eit", TesselSectionType_M_EIT, true},
    {"w-eit", TesselSectionType_W_EIT, true},
};

// The quotes are part of the result, so it can be placed as a complete JSON value: bytes 1b 24
// give "1b24". A null p or a zero n gives an empty JSON string.
std::string tableHex(const unsigned char* p, unsigned n) {
  std::string out = "\"";
  char b[3];
  for (unsigned i = 0; p && i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out + "\"";
}

std::string num(unsigned v) { return std::to_string(v); }

// Prints the first table the manager returns for the transport stream ts.
std::string sdtJson(ISectionManager* m, unsigned short ts) {
  const CSdt** sdts = nullptr;
  unsigned int count = 0;
  // A zero count is refused together with a failure, because sdts[0] is read next.
  if (m->getSection(&sdts, &count, ts, 0) != 0 || count == 0) return {};
  const CSdt* sdt = sdts[0];
  // In an SDT the table id extension field carries the transport stream id.
  std::string out = "{\"transport_stream_id\":" + num(sdt->getTableIdExtension()) +
                    ",\"original_network_id\":" + num(sdt->getOriginalNetworkId()) +
                    ",\"services\":[";
  for (unsigned i = 0; i < sdt->getNumberOfServiceLoopEntities(); ++i) {
    // Every index starts from a fresh handle. The loop breaks at the first entry that cannot be
    // reached, so the printed entries run from 0 without a gap and the test on i is enough to
    // place the commas.
    LoopHandle h = kFreshLoopHandle;
    if (sdt->getServiceLoopHandle(i, &h) != 0) break;
    CServiceDescriptor d;
    // These are bare JSON nulls and stay so when the service has no readable service descriptor.
    // Otherwise type becomes a number and name a quoted hex string.
    std::string type = "null", name = "null";
    if (sdt->getDescriptor(&h, &d) == 0) {
      uint8_t n = 0;
      const unsigned char* p = d.getServiceName(&n);
      type = num(d.getServiceType());
      name = tableHex(p, n);
    }
    out += std::string(i ? "," : "") + "{\"service_id\":" + num(sdt->getServiceId(&h)) +
           ",\"service_type\":" + type + ",\"service_name\":" + name +
           ",\"eit_user_defined_flags\":" + num(sdt->getEITUserDefinedFlags(&h)) +
           ",\"eit_schedule_flag\":" + num(sdt->getEITScheduleFlag(&h)) +
           ",\"eit_present_following_flag\":" + num(sdt->getEITPresentFollowingFlag(&h)) +
           ",\"running_status\":" + num(sdt->getRunningStatus(&h)) +
           ",\"free_ca_mode\":" + num(sdt->getFreeCAMode(&h)) + "}";
  }
  return out + "]}";
}

// The cast is not checked at run time, so m has to be a CEitManager. tableJson keeps to this by
// sending only the EIT types here.
std::string eitJson(ISectionManager* m) {
  auto* manager = static_cast<CEitManager*>(m);
  const CEit* slots[CEitManagerDelegate::kMaxSlots] = {};
  // getSection takes the address of a pointer to the caller's array. The results are read from
  // slots, not through array, so this depends on the array being filled in place; slots left
  // unfilled stay null.
  const CEit** array = slots;
  unsigned int held = 0;
  if (manager->getSection(&array, &held) != 0) return {};
  std::string out = "{\"segment\":" + num(manager->getSegmentIndex()) + ",\"sections\":[";
  // Slots may be skipped, so the index cannot place the commas: with slot 0 empty and slot 1
  // filled, a test on i would put a comma before the first section.
  bool first = true;
  // Runs over all possible slots, not over held, since filled slots need not be next to each
  // other. The maximum must not exceed kMaxSlots, the size of the array.
  for (unsigned i = 0; i < manager->getMaximumCountOfSections(); ++i) {
    const CEit* eit = slots[i];
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    // getSectionData serves only as a test that the section has content; data and length are not
    // used afterwards.
    if (!eit || eit->getSectionData(&data, &length) != 0) continue;
    out += std::string(first ? "" : ",") + "{\"section_number\":" + num(eit->getSectionNumber()) +
           ",\"version\":" + num(eit->getVersionNumber()) +
           ",\"service_id\":" + num(eit->getServiceId()) +
           ",\"transport_stream_id\":" + num(eit->getTransportStreamId()) +
           ",\"original_network_id\":" + num(eit->getOriginalNetworkId()) +
           ",\"segment_last_section_number\":" + num(eit->getSegmentLastSectionNumber()) +
           ",\"events\":[";
    first = false;
    for (unsigned e = 0; e < eit->getNumberOfLoopEntities(); ++e) {
      LoopHandle h = kFreshLoopHandle;
      if (eit->getLoopHandle(e, &h) != 0) break;
      unsigned char n = 0;
      const unsigned char* start = eit->getStartTime(&h, &n);
      // Converted to text at once, because getDuration below writes its length into the same n.
      std::string start_hex = tableHex(start, start ? n : 0);
      const unsigned char* duration = eit->getDuration(&h, &n);
      out += std::string(e ? "," : "") + "{\"event_id\":" + num(eit->getEventId(&h)) +
             ",\"start_time\":" + start_hex +
             ",\"duration\":" + tableHex(duration, duration ? n : 0) +
             ",\"running_status\":" + num(eit->getRunningStatus(&h)) +
             ",\"free_ca_mode\":" + num(eit->getFreeCAMode(&h)) + ",\"descriptors\":[";
      unsigned int count = 0;
      // count stays 0 if the call does not set it, and the descriptor array is then empty.
      eit->getLengthOfDescriptorsLoopInEvent(&h, &count);
      for (unsigned k = 0; k < count; ++k) {
        const unsigned char* d = nullptr;
        unsigned int dl = 0;
        // A non-zero result means a descriptor was delivered, the reverse of the calls above where
        // 0 is success. Each descriptor is printed whole as one hex string.
        if (eit->getDescriptorSet(&h, k, &d, &dl))
          out += std::string(k ? "," : "") + tableHex(d, dl);
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]}";
}

std::string bitJson(ISectionManager* m) {
  const CBit* bit = nullptr;
  if (m->getSection(&bit) != 0) return {};
  // In a BIT the table id extension field carries the original network id. Of the first
  // descriptors only the number is shown.
  std::string out = "{\"original_network_id\":" + num(bit->getTableIdExtension()) +
                    ",\"first_descriptors\":" + num(bit->getNumberOfFirstDescriptors()) +
                    ",\"broadcaster_ids\":[";
  for (unsigned i = 0; i < bit->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    if (bit->getLoopHandle(i, &h) != 0) break;
    out += std::string(i ? "," : "") + num(bit->getBroadcasterId(&h));
  }
  return out + "]}";
}

// Prints one object per content entry. Download schedules are given as a count, not listed.
std::string sdttJson(ISectionManager* m) {
  const CSdtt* sdtt = nullptr;
  if (m->getSection(&sdtt) != 0) return {};
  std::string out = "{\"transport_stream_id\":" + num(sdtt->getTransportStreamId()) +
                    ",\"original_network_id\":" + num(sdtt->getOriginalNetworkId()) +
                    ",\"service_id\":" + num(sdtt->getServiceId()) + ",\"contents\":[";
  for (unsigned i = 0; i < sdtt->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    if (sdtt->getLoopHandle(i, &h) != 0) break;
    out += std::string(i ? "," : "") + "{\"group_id\":" + num(sdtt->getGroupId(&h)) +
           ",\"target_version\":" + num(sdtt->getTargetVersion(&h)) +
           ",\"new_version\":" + num(sdtt->getNewVersion(&h)) +
           ",\"download_level\":" + num(sdtt->getDownloadLevel(&h)) +
           ",\"version_indicator\":" + num(sdtt->getVersionIndicator(&h)) +
           ",\"schedules\":" + num(sdtt->getNumberOfScheduleEntries(&h)) + "}";
  }
  return out + "]}";
}

std::string cdtJson(ISectionManager* m) {
  const CCdt** cdts = nullptr;
  // Goes in as the number of slots and is read back as the loop bound, so the call may change it.
  unsigned int six = CCdtManager::kSlots;
  if (m->getSection(&cdts, &six) != 0) return {};
  std::string out = "{\"sections\":[";
  bool first = true;
  for (unsigned i = 0; i < six; ++i) {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    // An empty slot or a section without data is skipped, which is why the commas depend on first
    // and not on i.
    if (!cdts[i] || cdts[i]->getSectionData(&data, &length) != 0) continue;
    unsigned short n = 0;
    // A section without logo data still gets its object, with an empty string as logo_data.
    const unsigned char* logo = cdts[i]->getLogoData(&n);
    out += std::string(first ? "" : ",") +
           "{\"section_number\":" + num(cdts[i]->getSectionNumber()) +
           ",\"version\":" + num(cdts[i]->getVersionNumber()) +
           ",\"download_data_id\":" + num(cdts[i]->getDownloadDataId()) +
           ",\"original_network_id\":" + num(cdts[i]->getOriginalNetworkId()) +
           ",\"data_type\":" + num(cdts[i]->getDataType()) +
           ",\"logo_type\":" + num(cdts[i]->getLogoType()) +
           ",\"logo_id\":" + num(cdts[i]->getLogoId()) +
           ",\"logo_version\":" + num(cdts[i]->getLogoVersion()) +
           ",\"logo_data\":" + tableHex(logo, logo ? n : 0) + "}";
    first = false;
  }
  return out + "]}";
}

// The id at the top of the object is the one asked for, not one read from a section, so it is
// there even when all slots turn out null.
std::string ldtJson(ISectionManager* m, unsigned short originalServiceId) {
  const CLdt** ldts = nullptr;
  unsigned int count = 0;
  if (m->getSection(&ldts, &count, originalServiceId) != 0 || !ldts) return {};
  std::string out = "{\"original_service_id\":" + num(originalServiceId) + ",\"sections\":[";
  bool first = true;
  for (unsigned i = 0; i < count; ++i) {
    // The array may have gaps; a null slot is passed over and does not count for the comma.
    if (!ldts[i]) continue;
    out += std::string(first ? "" : ",") +
           "{\"section_number\":" + num(ldts[i]->getSectionNumber()) +
           ",\"transport_stream_id\":" + num(ldts[i]->getTransportStreamId()) +
           ",\"original_network_id\":" + num(ldts[i]->getOriginalNetworkId()) +
           ",\"description_ids\":[";
    first = false;
    for (unsigned e = 0; e < ldts[i]->getNumberOfLoopEntities(); ++e) {
      LoopHandle h = kFreshLoopHandle;
      if (ldts[i]->getLoopHandle(e, &h) != 0) break;
      out += std::string(e ? "," : "") + num(ldts[i]->getDescriptionId(&h));
    }
    out += "]}";
  }
  return out + "]}";
}

std::string nbitJson(ISectionManager* m) {
  const CNbit* nbit = nullptr;
  // The result that lets this builder go on is 4, where the other builders expect 0, so this test
  // cannot be swapped with theirs.
  if (m->getSection(&nbit) != 4 || !nbit) return {};
  std::string out =
      "{\"original_network_id\":" + num(nbit->getOriginalNetworkID()) + ",\"informations\":[";
  for (unsigned i = 0; i < nbit->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    if (nbit->getLoopHandle(i, &h) != 0) break;
    out += std::string(i ? "," : "") + "{\"information_id\":" + num(nbit->getInformationID(&h)) +
           ",\"information_type\":" + num(nbit->getInformationType(&h)) +
           ",\"description_body_location\":" + num(nbit->getDescriptionBodyLocation(&h)) +
           ",\"key_ids\":[";
    for (unsigned k = 0; k < nbit->getNumberOfKeys(&h); ++k) {
      // Keys form a loop inside the information entry. The inner handle is kept apart from h
      // because getKeyID needs both.
      LoopHandle key = kFreshLoopHandle;
      if (nbit->getKeyLoopHandle(&h, k, &key) != 0) break;
      out += std::string(k ? "," : "") + num(nbit->getKeyID(&h, &key));
    }
    out += "]}";
  }
  return out + "]}";
}

}  // namespace

// A name matches only in its proper form: eit-pf:0x400 gives the type with key 1024, while eit-pf
// without a key and sdt:1 with one are both refused. On false neither output is written.
bool siTypeByName(const std::string& item, TesselSectionType* type, unsigned short* key) {
  const auto colon = item.find(':');
  // Without a colon the position is npos, and substr then returns the whole item.
  const std::string name = item.substr(0, colon);
  for (const Named& n : kTypes) {
    if (name != n.name || n.keyed != (colon != std::string::npos)) continue;
    *type = n.type;
    *key = n.keyed ? static_cast<unsigned short>(std::strtoul(item.c_str() + colon + 1, nullptr, 0))
                   : 0;
    return true;
  }
  return false;
}

// Returns a string literal from kTypes, so the pointer stays valid and must not be freed.
const char* siTypeName(TesselSectionType type) {
  for (const Named& n : kTypes)
    if (n.type == type) return n.name;
  return "?";
}

// ext matters for SDT and LDT only, where it selects the table to fetch; the other builders take
// what the manager holds.
std::string tableJson(ISectionManager* m, TesselSectionType type, unsigned short ext) {
  switch (type) {
    case TesselSectionType_SDT_ACTUAL:
    case TesselSectionType_SDT_OTHER:
      return sdtJson(m, ext);
    case TesselSectionType_BIT:
      return bitJson(m);
    case TesselSectionType_SDTT:
    case TesselSectionType_SDTT_STRONG:
      return sdttJson(m);
    case TesselSectionType_CDT:
      return cdtJson(m);
    case TesselSectionType_LDT:
      return ldtJson(m, ext);
    case TesselSectionType_NBIT_REFERENCE:
    case TesselSectionType_NBIT_MESSAGE:
      return nbitJson(m);
    case TesselSectionType_EIT_PF_ACTUAL:
    case TesselSectionType_EIT_PF_OTHER:
    case TesselSectionType_L_EIT:
    case TesselSectionType_N_EIT:
    case TesselSectionType_M_EIT:
    case TesselSectionType_W_EIT:
      return eitJson(m);
    default:
      // The eight schedule types have no case labels of their own and are caught here as an
      // inclusive range. Types outside it give the empty string.
      if (type >= TesselSectionType_EIT_SCHEDULE_FIRST &&
          type <= TesselSectionType_EIT_SCHEDULE_LAST)
        return eitJson(m);
      return {};
  }
}

}  // namespace zeph::enginerun
