// Test helpers around the fake platform-device layer: transport streams from the
// repository's generator, and libdvbpsi's generic section gathering as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/testsupport/libdvbpsi.h"
#include "zeph_test.h"

namespace zeph::fakepd::testing {

using Bytes = std::vector<uint8_t>;

// Output of `tsgen.py ARGS... -o FILE`, made once and kept in the test cache.
inline Bytes Tsgen(const std::vector<std::string>& args) {
  std::string key;
  for (auto& a : args) key += a + '\x1f';
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char name[48];
  std::snprintf(name, sizeof name, "tsgen-run-%016llx.bin", static_cast<unsigned long long>(h));
  auto path = zeph::test::cached(name, [&](const zeph::test::fs::path& out) {
    std::vector<std::string> argv = {
        "python3", (zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-o", out.string()});
    auto r = zeph::test::run(argv);
    if (r.status != 0) ADD_FAILURE() << r.err;
  });
  return zeph::test::read_file(path);
}

// The sections libdvbpsi gathers from the packets of one PID, whole (table_id to the end).
inline std::vector<Bytes> DvbpsiGather(const Bytes& ts, uint16_t pid) {
  struct Decoder {
    DVBPSI_DECODER_COMMON
  };
  struct Sink {
    std::vector<Bytes> sections;
  } sink;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  h->p_sys = &sink;
  auto* d = static_cast<Decoder*>(dvbpsi_decoder_new(
      [](dvbpsi_t* handle, dvbpsi_psi_section_t* s) {
        auto* out = static_cast<Sink*>(handle->p_sys);
        for (auto* x = s; x; x = x->p_next)
          out->sections.emplace_back(x->p_data, x->p_data + 3 + x->i_length);
        dvbpsi_DeletePSISections(s);  // the gatherer owns what it is handed
      },
      4096, true, sizeof(Decoder)));
  h->p_decoder = reinterpret_cast<dvbpsi_decoder_t*>(d);
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    const uint8_t* p = ts.data() + pos;
    if ((((p[1] & 0x1F) << 8) | p[2]) == pid) dvbpsi_packet_push(h, const_cast<uint8_t*>(p));
  }
  dvbpsi_decoder_delete(h->p_decoder);
  h->p_decoder = nullptr;
  dvbpsi_delete(h);
  return sink.sections;
}

}  // namespace zeph::fakepd::testing
