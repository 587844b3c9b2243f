// libdvbpsi's decode of single SDT and EIT sections, the independent reading the managers'
// wrappers are compared with. Each section goes in as transport packets on a fresh handle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// dvbpsi.h and psi.h come first, through the fake layer's test helpers.
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/libdvbpsi.h"

namespace dvbpsi_decode {

using Bytes = std::vector<uint8_t>;

inline std::vector<Bytes> Descriptors(const dvbpsi_descriptor_t* d) {
  std::vector<Bytes> out;
  for (; d; d = d->p_next) {
    Bytes b = {d->i_tag, d->i_length};
    b.insert(b.end(), d->p_data, d->p_data + d->i_length);
    out.push_back(b);
  }
  return out;
}

struct Service {
  uint16_t id = 0;
  uint8_t running = 0;
  bool free_ca = false;
  bool schedule = false, present = false;
  uint8_t type = 0;  // from the service descriptor
  std::string name;
  std::vector<Bytes> descriptors;
};

struct Sdt {
  bool decoded = false;
  uint16_t ts = 0, onid = 0;
  uint8_t version = 0;
  std::vector<Service> services;
};

struct Event {
  uint16_t id = 0;
  uint64_t start = 0;  // 16-bit MJD and 24-bit BCD time
  uint32_t duration = 0;
  uint8_t running = 0;
  bool free_ca = false;
  std::vector<Bytes> descriptors;
  bool operator==(const Event&) const = default;
};

struct Eit {
  bool decoded = false;
  uint16_t service = 0, ts = 0, onid = 0;
  uint8_t table_id = 0, version = 0, last_table_id = 0;
  std::vector<Event> events;
};

inline void Push(dvbpsi_t* h, uint16_t pid, const Bytes& section, int& cc) {
  size_t pos = 0;
  bool first = true;
  while (first || pos < section.size()) {
    uint8_t p[188];
    std::memset(p, 0xFF, sizeof p);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0xF));
    size_t at = 4;
    if (first) p[at++] = 0;  // pointer_field
    const size_t n = std::min(sizeof p - at, section.size() - pos);
    std::memcpy(p + at, section.data() + pos, n);
    pos += n;
    first = false;
    dvbpsi_packet_push(h, p);
  }
}

inline void TakeSdt(void* data, dvbpsi_sdt_t* sdt) {
  auto* o = static_cast<Sdt*>(data);
  if (!o->decoded) {
    o->decoded = true;
    o->ts = sdt->i_extension;
    o->onid = sdt->i_network_id;
    o->version = sdt->i_version;
    for (auto* s = sdt->p_first_service; s; s = s->p_next) {
      Service v;
      v.id = s->i_service_id;
      v.running = s->i_running_status;
      v.free_ca = s->b_free_ca;
      v.schedule = s->b_eit_schedule;
      v.present = s->b_eit_present;
      v.descriptors = Descriptors(s->p_first_descriptor);
      for (auto* d = s->p_first_descriptor; d; d = d->p_next) {
        if (d->i_tag != 0x48) continue;
        if (dvbpsi_service_dr_t* sd = dvbpsi_DecodeServiceDr(d)) {
          v.type = sd->i_service_type;
          v.name.assign(reinterpret_cast<const char*>(sd->i_service_name),
                        sd->i_service_name_length);
        }
      }
      o->services.push_back(v);
    }
  }
  dvbpsi_sdt_delete(sdt);
}

inline void TakeEit(void* data, dvbpsi_eit_t* eit) {
  auto* o = static_cast<Eit*>(data);
  if (!o->decoded) {
    o->decoded = true;
    o->service = eit->i_extension;
    o->ts = eit->i_ts_id;
    o->onid = eit->i_network_id;
    o->table_id = eit->i_table_id;
    o->version = eit->i_version;
    o->last_table_id = eit->i_last_table_id;
    for (auto* e = eit->p_first_event; e; e = e->p_next)
      o->events.push_back({e->i_event_id, e->i_start_time, e->i_duration, e->i_running_status,
                           e->b_free_ca, Descriptors(e->p_first_descriptor)});
  }
  dvbpsi_eit_delete(eit);
}

// One section through a fresh demultiplexer; libdvbpsi hands a table out when its sections
// come round again, so the section goes in twice.
template <class Table>
Table Decode(const Bytes& section, uint16_t pid) {
  Table out;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        if (tid == 0x42 || tid == 0x46)
          dvbpsi_sdt_attach(handle, tid, ext, TakeSdt, data);
        else
          dvbpsi_eit_attach(handle, tid, ext, TakeEit, data);
      },
      &out);
  int cc = 0;
  Push(h, pid, section, cc);
  Push(h, pid, section, cc);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return out;
}

inline Sdt DecodeSdt(const Bytes& section) { return Decode<Sdt>(section, 0x11); }

// libdvbpsi waits for every section up to last_section_number before it decodes a table, and
// a schedule's segments leave gaps: the section goes in as a table of its own (section and
// last section numbers 0, CRC made again), its event loop untouched.
inline Eit DecodeEitSection(Bytes section) {
  section[6] = 0;
  section[7] = 0;
  section[12] = 0;
  section_test::FixCrc(section);
  return Decode<Eit>(section, 0x12);
}

}  // namespace dvbpsi_decode
