// Round trip against libdvbpsi: PAT, PMT, NIT, SDT, EIT and TOT sections and their MPEG/DVB
// descriptors made by libdvbpsi's generators read back field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dvbpsi_sections.h"
#include "native/control/tessel/SectionParser/SectionParser.h"
#include "tools/testsupport/libdvbpsi.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

// Handles come from dvbpsi_new, so they must go back through dvbpsi_delete and not through plain
// delete. With this deleter the handle is also released when a Make function returns early.
struct DvbpsiDeleter {
  void operator()(dvbpsi_t* h) const { dvbpsi_delete(h); }
};
using Handle = std::unique_ptr<dvbpsi_t, DvbpsiDeleter>;

// No message callback is installed and the level is NONE, so libdvbpsi prints nothing into the
// test log. Each Make function takes a fresh handle, so no decoder or generator state passes from
// one table to the next.
Handle NewHandle() { return Handle(dvbpsi_new(nullptr, DVBPSI_MSG_NONE)); }

// Copies a generated section list and frees it.
std::vector<Bytes> Take(dvbpsi_psi_section_t* first) {
  std::vector<Bytes> out;
  // i_length is the section_length field, which does not count the three bytes up to and including
  // itself, hence the + 3. An empty PAT has section_length 9 and is copied as 12 bytes. A null
  // list gives an empty vector.
  for (auto* s = first; s; s = s->p_next) out.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  // The whole list goes at once, so this has to come after the loop has copied every section.
  dvbpsi_DeletePSISections(first);
  return out;
}

// A generated descriptor as bytes (tag, length, body); the generator's copy is freed.
Bytes TakeDescriptor(dvbpsi_descriptor_t* d) {
  // The two extra bytes hold the tag and the length, so a one-byte body gives three bytes. The
  // pointer is read straight away and must not be null.
  Bytes b(2u + d->i_length);
  b[0] = d->i_tag;
  b[1] = d->i_length;
  // An empty body is skipped so that p_data is not touched when there is nothing to copy.
  if (d->i_length) std::memcpy(b.data() + 2, d->p_data, d->i_length);
  dvbpsi_DeleteDescriptors(d);
  return b;
}

// lang must hold at least three characters, as exactly three are copied. Name and text go into
// fixed arrays of the struct and, with their length bytes and the language code, must also fit the
// one-byte descriptor length, so callers keep them short.
Bytes ShortEvent(const char* lang, const std::string& name, const std::string& text) {
  dvbpsi_short_event_dr_t dr{};
  std::memcpy(dr.i_iso_639_code, lang, 3);
  dr.i_event_name_length = static_cast<int>(name.size());
  std::memcpy(dr.i_event_name, name.data(), name.size());
  dr.i_text_length = static_cast<int>(text.size());
  std::memcpy(dr.i_text, text.data(), text.size());
  // The false argument asks the generator not to attach a copy of dr to the descriptor. Only the
  // encoded bytes are wanted here.
  return TakeDescriptor(dvbpsi_GenShortEventDr(&dr, false));
}

// libdvbpsi 1.3.3's extended event generator leaves out length_of_items, so this descriptor
// is laid out here and libdvbpsi's decoder serves as the reference instead.
Bytes ExtendedEvent(const std::vector<std::pair<std::string, std::string>>& items,
                    const std::string& text) {
  // The last of these five bytes is a placeholder for length_of_items, which is not known until
  // the loop has appended the items.
  Bytes body = {0x01, 'j', 'p', 'n', 0};
  for (const auto& [desc, item] : items) {
    body.push_back(static_cast<uint8_t>(desc.size()));
    body.insert(body.end(), desc.begin(), desc.end());
    body.push_back(static_cast<uint8_t>(item.size()));
    body.insert(body.end(), item.begin(), item.end());
  }
  // Must run before the text is appended, since at this point everything after the five fixed
  // bytes is items. For the EIT fixture the items take 14 and 13 bytes, so the size is 32 and the
  // stored length is 27.
  body[4] = static_cast<uint8_t>(body.size() - 5);
  body.push_back(static_cast<uint8_t>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  // The size is taken before the insertion, so the length byte leaves out the tag and itself. With
  // the text "more" the fixture's body is 37 bytes and the finished descriptor 39.
  body.insert(body.begin(), {0x4E, static_cast<uint8_t>(body.size())});
  return body;
}

// The language is fixed to "jpn", which the PMT test compares with kJpn.
Bytes Component(uint8_t content, uint8_t type, uint8_t tag, const std::string& text) {
  dvbpsi_component_dr_t dr{};
  dr.i_stream_content = content;
  dr.i_component_type = type;
  dr.i_component_tag = tag;
  std::memcpy(dr.i_iso_639_code, "jpn", 3);
  dr.i_text_length = static_cast<int>(text.size());
  // Here the struct holds a pointer and not an array, so text must stay alive until the generator
  // has run. The cast is needed because the field is not const.
  dr.i_text = (uint8_t*)text.data();
  return TakeDescriptor(dvbpsi_GenComponentDr(&dr, false));
}

// The first byte of a pair packs both content nibbles and the second is the user byte. The pair
// {0x31, 0xFF} reads back as level 1 = 3, level 2 = 1 and user byte 0xFF.
Bytes Content(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  dvbpsi_content_dr_t dr{};
  dr.i_contents_number = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    dr.p_content[i] = {entries[i].first, entries[i].second};
  return TakeDescriptor(dvbpsi_GenContentDr(&dr, false));
}

// The first member of a pair is the three-byte country code packed into one integer, first
// character in the highest byte, and the second is the rating. The reader returns the code in the
// same packing, so the test compares integers.
Bytes ParentalRating(const std::vector<std::pair<uint32_t, uint8_t>>& entries) {
  dvbpsi_parental_rating_dr_t dr{};
  dr.i_ratings_number = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    dr.p_parental_rating[i] = {entries[i].first, entries[i].second};
  return TakeDescriptor(dvbpsi_GenParentalRatingDr(&dr, false));
}

// The tag given here is what ties an elementary stream to a component descriptor. The PMT fixture
// uses 0x10 in both, and the PMT test looks the stream up by it.
Bytes StreamIdentifier(uint8_t tag) {
  dvbpsi_stream_identifier_dr_t dr{tag};
  return TakeDescriptor(dvbpsi_GenStreamIdentifierDr(&dr, false));
}

// The private bytes follow the two 16-bit fields, so two private bytes give a six-byte body. priv
// has to fit the struct's fixed array.
Bytes Ca(uint16_t system, uint16_t pid, const Bytes& priv) {
  dvbpsi_ca_dr_t dr{};
  dr.i_ca_system_id = system;
  dr.i_ca_pid = pid;
  dr.i_private_length = static_cast<uint8_t>(priv.size());
  std::memcpy(dr.i_private_data, priv.data(), priv.size());
  return TakeDescriptor(dvbpsi_GenCADr(&dr, false));
}

// Either name may be empty: its length byte is then 0 and nothing is copied. The second SDT
// service uses this for its provider.
Bytes Service(uint8_t type, const std::string& provider, const std::string& name) {
  dvbpsi_service_dr_t dr{};
  dr.i_service_type = type;
  dr.i_service_provider_name_length = static_cast<uint8_t>(provider.size());
  std::memcpy(dr.i_service_provider_name, provider.data(), provider.size());
  dr.i_service_name_length = static_cast<uint8_t>(name.size());
  std::memcpy(dr.i_service_name, name.data(), name.size());
  return TakeDescriptor(dvbpsi_GenServiceDr(&dr, false));
}

// The order of the pairs is kept in the descriptor, so the index passed to the service list
// readers is the index in this vector. Each service takes three bytes, two for the id and one for
// the type.
Bytes ServiceList(const std::vector<std::pair<uint16_t, uint8_t>>& services) {
  dvbpsi_service_list_dr_t dr{};
  dr.i_service_count = static_cast<uint8_t>(services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    dr.i_service[i].i_service_id = services[i].first;
    dr.i_service[i].i_service_type = services[i].second;
  }
  return TakeDescriptor(dvbpsi_GenServiceListDr(&dr, false));
}

// All three ids are uint16_t, so the compiler will not notice swapped arguments. The order is
// transport stream, original network, service.
Bytes Linkage(uint16_t ts, uint16_t onid, uint16_t sid, uint8_t type, const Bytes& priv) {
  dvbpsi_linkage_dr_t dr{};
  dr.i_transport_stream_id = ts;
  dr.i_original_network_id = onid;
  dr.i_service_id = sid;
  dr.i_linkage_type = type;
  dr.i_private_data_length = static_cast<uint8_t>(priv.size());
  std::memcpy(dr.i_private_data, priv.data(), priv.size());
  return TakeDescriptor(dvbpsi_GenLinkageDr(&dr, false));
}

// These values are repeated as literals at the end of the NIT test, so a change here needs the
// same change there.
Bytes SatelliteDelivery() {
  dvbpsi_sat_deliv_sys_dr_t dr{};
  dr.i_frequency = 0x01172748;
  dr.i_orbital_position = 0x1100;
  dr.i_west_east_flag = 1;
  dr.i_polarization = 2;
  // Roll-off, modulation system and modulation type are set apart but read back as one five-bit
  // value. With 1, 0 and 1 that is 01 0 01 in binary, or 9.
  dr.i_roll_off = 1;
  dr.i_modulation_system = 0;
  dr.i_modulation_type = 1;
  // The symbol rate takes 28 bits and shares a 32-bit word with the four-bit inner FEC below. The
  // reader must drop the FEC nibble to get this value back.
  dr.i_symbol_rate = 0x0286000;
  dr.i_fec_inner = 3;
  return TakeDescriptor(dvbpsi_GenSatDelivSysDr(&dr, false));
}

// ---- table inputs (what goes into libdvbpsi; the tests compare against these) ----

struct PatIn {
  uint16_t ts;
  uint8_t version;
  // Pairs of program number and PID, in the order in which the test expects to read them.
  std::vector<std::pair<uint16_t, uint16_t>> programs;
};
// The list is built on the first call and then shared by the test and DvbpsiCorpus. It covers a
// usual table, one with no programs, and one with the highest transport stream id and the highest
// five-bit version, 31.
const std::vector<PatIn>& PatInputs() {
  static const std::vector<PatIn> in = {
      {0x7FE0, 3, {{0, 0x10}, {0x400, 0x1F0}, {0x408, 0x1FF0}}},
      {1, 0, {}},
      {0xFFFF, 31,
       [] {
         std::vector<std::pair<uint16_t, uint16_t>> p;
         // Sixty programs with PIDs 0x101 to 0x13C. At four bytes each, plus eight header bytes
         // and the CRC, the section is 252 bytes long and still a single section.
         for (uint16_t i = 1; i <= 60; ++i) p.push_back({i, static_cast<uint16_t>(0x100 + i)});
         return p;
       }()},
  };
  return in;
}

std::vector<Bytes> MakePat(const PatIn& in) {
  Handle h = NewHandle();
  dvbpsi_pat_t* pat = dvbpsi_pat_new(in.ts, in.version, true);
  for (auto [pn, pid] : in.programs) dvbpsi_pat_program_add(pat, pn, pid);
  // 253 is the limit of programs in one section: 9 + 4 * 253 = 1021, the largest section_length a
  // PAT may have. The fixtures stay far below it, and the test relies on getting one section.
  auto out = Take(dvbpsi_pat_sections_generate(h.get(), pat, 253));
  // The table and the generated sections are separate allocations. Take has freed the sections,
  // and this frees the table with its programs.
  dvbpsi_pat_delete(pat);
  return out;
}

struct EsIn {
  uint8_t type;
  uint16_t pid;
  // Whole descriptors with tag and length in front, the form that TakeDescriptor returns and
  // ExpectDescriptors compares.
  std::vector<Bytes> descriptors;
};
struct PmtIn {
  uint16_t program;
  uint16_t pcr;
  std::vector<Bytes> programDescriptors;
  std::vector<EsIn> streams;
};
const std::vector<PmtIn>& PmtInputs() {
  // The first PMT has descriptors at both levels and a last stream without any, so a reader must
  // cope with an empty loop after filled ones. The second has neither descriptors nor streams, and
  // its PCR PID is the highest 13-bit value.
  static const std::vector<PmtIn> in = {
      {0x400,
       0x1FF,
       {Ca(0x0005, 0x901, {0x12, 0x34})},
       {{0x02, 0x111, {StreamIdentifier(0x00)}},
        {0x0F, 0x112, {StreamIdentifier(0x10), Component(2, 3, 0x10, "main")}},
        {0x06, 0x130, {}}}},
      {1, 0x1FFF, {}, {}},
  };
  return in;
}

std::vector<Bytes> MakePmt(const PmtIn& in) {
  Handle h = NewHandle();
  dvbpsi_pmt_t* pmt = dvbpsi_pmt_new(in.program, 5, true, in.pcr);
  // libdvbpsi takes tag, length and body apart and writes the header itself, so the two header
  // bytes are stripped here. Passing d.data() would put them into the body a second time. The cast
  // is there because the parameter is not const, and the bytes are only copied.
  for (const auto& d : in.programDescriptors)
    dvbpsi_pmt_descriptor_add(pmt, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  for (const auto& es : in.streams) {
    // The returned stream belongs to pmt and is freed with it. It is used only to hang descriptors
    // on the right stream.
    dvbpsi_pmt_es_t* e = dvbpsi_pmt_es_add(pmt, es.type, es.pid);
    for (const auto& d : es.descriptors)
      dvbpsi_pmt_es_descriptor_add(e, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  }
  auto out = Take(dvbpsi_pmt_sections_generate(h.get(), pmt));
  dvbpsi_pmt_delete(pmt);
  return out;
}

struct TsIn {
  uint16_t ts;
  uint16_t onid;
  std::vector<Bytes> descriptors;
};
struct NitIn {
  uint16_t network;
  std::vector<Bytes> networkDescriptors;
  std::vector<TsIn> streams;
};
const std::vector<NitIn>& NitInputs() {
  // The two transport streams carry different descriptors, so a reader that stays on the first one
  // is noticed. The second NIT leaves both loops empty.
  static const std::vector<NitIn> in = {
      {0x7FE0,
       {Linkage(0x7FE0, 0x7FE0, 0x400, 0x80, {1, 2, 3})},
       {{0x7FE0, 0x7FE0, {ServiceList({{0x400, 1}, {0x5A8, 0xC0}})}},
        {0x7FE1, 0x7FE0, {SatelliteDelivery()}}}},
      {4, {}, {}},
  };
  return in;
}

std::vector<Bytes> MakeNit(const NitIn& in) {
  Handle h = NewHandle();
  // The network id goes in twice, first as the table id extension and then as the network id of
  // the table. The table id 0x40 has to match the one given to the generator below.
  dvbpsi_nit_t* nit = dvbpsi_nit_new(0x40, in.network, in.network, 2, true);
  for (const auto& d : in.networkDescriptors)
    dvbpsi_nit_descriptor_add(nit, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  for (const auto& t : in.streams) {
    dvbpsi_nit_ts_t* ts = dvbpsi_nit_ts_add(nit, t.ts, t.onid);
    for (const auto& d : t.descriptors)
      dvbpsi_nit_ts_descriptor_add(ts, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  }
  auto out = Take(dvbpsi_nit_sections_generate(h.get(), nit, 0x40));
  dvbpsi_nit_delete(nit);
  return out;
}

// The flags are bools here but are compared with the bytes the SDT readers return, so a reader has
// to deliver 0 or 1 and not a masked bit in its original place.
struct ServiceIn {
  uint16_t id;
  bool schedule;
  bool present;
  uint8_t running;
  bool ca;
  std::vector<Bytes> descriptors;
};
struct SdtIn {
  uint16_t ts;
  uint16_t onid;
  std::vector<ServiceIn> services;
};
const std::vector<SdtIn>& SdtInputs() {
  // In each service the schedule and CA flags are opposite, so reading one in place of the other
  // fails. The empty SDT has different transport stream and network ids, which shows up a swap
  // that the first entry, with equal ids, would hide.
  static const std::vector<SdtIn> in = {
      {0x7FE0,
       0x7FE0,
       {{0x400, true, true, 4, false, {Service(1, "PROV", "SERVICE ONE")}},
        {0x5A8, false, true, 1, true, {Service(0xC0, "", "ONESEG")}}}},
      {0x10, 0x20, {}},
  };
  return in;
}

std::vector<Bytes> MakeSdt(const SdtIn& in) {
  Handle h = NewHandle();
  // The table id comes first and the original network id last, with version 1 and the current flag
  // between them. The transport stream id is the table id extension.
  dvbpsi_sdt_t* sdt = dvbpsi_sdt_new(0x42, in.ts, 1, true, in.onid);
  for (const auto& s : in.services) {
    dvbpsi_sdt_service_t* sv =
        dvbpsi_sdt_service_add(sdt, s.id, s.schedule, s.present, s.running, s.ca);
    for (const auto& d : s.descriptors)
      dvbpsi_sdt_service_descriptor_add(sv, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  }
  auto out = Take(dvbpsi_sdt_sections_generate(h.get(), sdt));
  dvbpsi_sdt_delete(sdt);
  return out;
}

struct EventIn {
  uint16_t id;
  uint64_t start;  // 40-bit MJD + BCD
  // 24 bits of BCD, two digits each for hours, minutes and seconds: 0x013000 is one hour and
  // thirty minutes.
  uint32_t duration;
  uint8_t running;
  bool ca;
  std::vector<Bytes> descriptors;
};
struct EitIn {
  uint8_t table;
  uint16_t service;
  uint16_t ts;
  uint16_t onid;
  std::vector<EventIn> events;
};
const std::vector<EitIn>& EitInputs() {
  // The event with all bits set in start and duration checks that the readers hand over the raw
  // bytes without treating them as a time. It also has an empty descriptor loop behind an event
  // with a full one. The order of the first event's descriptors matters, as the test picks them by
  // index.
  static const std::vector<EitIn> in = {
      {0x4E,
       0x400,
       0x7FE0,
       0x7FE0,
       {{0x1234,
         0xEB5A210000ull,
         0x013000,
         4,
         false,
         {ShortEvent("jpn", "NEWS", "today's news"),
          ExtendedEvent({{"CAST", "a person"}, {"", "and another"}}, "more"),
          Component(1, 0xB3, 0, "HD"), Content({{0x31, 0xFF}}), ParentalRating({{0x555341, 9}})}},
        {0x1235, 0xFFFFFFFFFFull, 0xFFFFFF, 0, true, {}}}},
      {0x50, 0x401, 1, 2, {{7, 0xEB5A000000ull, 0x000500, 1, false, {}}}},
  };
  return in;
}

std::vector<Bytes> MakeEit(const EitIn& in) {
  Handle h = NewHandle();
  // The 0 is the segment's last section number, which fits a table of one section. The last
  // argument is the last table id, set to the table's own id, and the test expects
  // EIT_getLastTableId to return it.
  dvbpsi_eit_t* eit = dvbpsi_eit_new(in.table, in.service, 9, true, in.ts, in.onid, 0, in.table);
  for (const auto& e : in.events) {
    // The final 0 is the descriptor length argument. The descriptors themselves are added one at a
    // time below.
    dvbpsi_eit_event_t* ev =
        dvbpsi_eit_event_add(eit, e.id, e.start, e.duration, e.running, e.ca, 0);
    for (const auto& d : e.descriptors)
      dvbpsi_eit_event_descriptor_add(ev, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  }
  auto out = Take(dvbpsi_eit_sections_generate(h.get(), eit, in.table));
  dvbpsi_eit_delete(eit);
  return out;
}

struct TotIn {
  uint64_t utc;
  std::vector<Bytes> descriptors;
};
const std::vector<TotIn>& TotInputs() {
  // The 13 body bytes are three of country code, one of region and polarity, two of offset, five
  // for the time of change and two for the next offset. Being static, it is ready before the list
  // below copies it.
  static const Bytes offset = {0x58, 13,   'J',  'P',  'N',  0x02, 0x09, 0x00,
                               0xEB, 0x5A, 0x00, 0x00, 0x00, 0x09, 0x00};
  // Without descriptors libdvbpsi makes a TDT instead, so each TOT carries one.
  static const std::vector<TotIn> in = {{0xEB5A210005ull, {offset}},
                                        {0xC079124500ull, {offset, {0x58, 0}}}};
  return in;
}

std::vector<Bytes> MakeTot(const TotIn& in) {
  Handle h = NewHandle();
  dvbpsi_tot_t* tot = dvbpsi_tot_new(0x73, 0, 0, true, in.utc);
  for (const auto& d : in.descriptors)
    dvbpsi_tot_descriptor_add(tot, d[0], d[1], const_cast<uint8_t*>(d.data() + 2));
  auto out = Take(dvbpsi_tot_sections_generate(h.get(), tot));
  dvbpsi_tot_delete(tot);
  // libdvbpsi 1.3.3 leaves the CRC_32 out of a TOT's section_length; put it back.
  for (Bytes& s : out) {
    // Reads the 12-bit section_length and adds the four CRC bytes. For the first TOT the stored 22
    // becomes 26.
    unsigned sl = ((s[1] & 0x0Fu) << 8 | s[2]) + 4;
    // Patches a section only if the raised length matches the bytes present, here 26 + 3 = 29.
    // Where the CRC is already counted, the sum overshoots the size and the section stays as it
    // is.
    if (sl + 3 == s.size()) {
      // The upper four bits of this byte are flags and reserved bits, not length, and must survive
      // the change.
      s[1] = static_cast<uint8_t>((s[1] & 0xF0) | (sl >> 8));
      s[2] = static_cast<uint8_t>(sl);
      // The length bytes lie inside the range that the CRC covers, so the checksum has to be
      // computed after they are written.
      FixCrc(s);
    }
  }
  return out;
}

// A descriptor loop read through the n-th descriptor reader equals what went in.
template <typename NthReader>
void ExpectDescriptors(const Bytes& s, NthReader nth, const std::vector<Bytes>& expected,
                       const std::string& where) {
  // Runs one step past the last descriptor on purpose, since the reader must answer -1 there. With
  // nothing expected, that is the only step, and it proves the loop empty.
  for (size_t n = 0; n <= expected.size(); ++n) {
    const unsigned char* d = nullptr;
    unsigned len = 0;
    int r = nth(static_cast<int>(n), &d, &len);
    if (n == expected.size()) {
      EXPECT_EQ(r, -1) << where << ": a descriptor past the end";
    } else {
      // An assertion and not an expectation, because d and len mean nothing after a failed read.
      // It leaves only this helper, and the calling test goes on.
      ASSERT_EQ(r, 0) << where << " descriptor " << n;
      // The reader's length must include the two header bytes, as the expected descriptors do.
      // StreamIdentifier(0x10) comes back as three bytes.
      EXPECT_EQ(Bytes(d, d + len), expected[n]) << where << " descriptor " << n;
    }
  }
}

int DvbpsiValid(int (*check)(const unsigned char*, unsigned, int*), const Bytes& s) {
  // 99 is a value the checks are not expected to give. If a check returns 0 but never writes its
  // result, the caller's comparison with 0 fails.
  int result = 99;
  // The return value says whether the check could run, and result says what it found. EXPECT is
  // used because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(check(s.data(), Len(s), &result), 0);
  return result;
}

TEST(DvbpsiRoundTrip, Pat) {
  for (const auto& in : PatInputs()) {
    auto sections = MakePat(in);
    // The test reads sections[0] only, so a table split over several sections must stop it here.
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(PAT_checkValidity, s), 0);
    unsigned short v = 0;
    unsigned char u8 = 0;
    unsigned count = 0;
    ASSERT_EQ(PAT_getTransportStreamId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.ts);
    ASSERT_EQ(PAT_getVersionNumber(s.data(), Len(s), &u8), 0);
    EXPECT_EQ(u8, in.version);
    ASSERT_EQ(PAT_getNumberOfLoopEntities(s.data(), Len(s), &count), 0);
    // Must be an assertion, as count is then used to index in.programs.
    ASSERT_EQ(count, in.programs.size());
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_EQ(PAT_getProgramNumber(s.data(), Len(s), static_cast<int>(i), &v), 0);
      EXPECT_EQ(v, in.programs[i].first);
      ASSERT_EQ(PAT_getPID(s.data(), Len(s), static_cast<int>(i), &v), 0);
      EXPECT_EQ(v, in.programs[i].second);
    }
  }
}

TEST(DvbpsiRoundTrip, PmtWithCaStreamIdentifierAndComponentDescriptors) {
  for (const auto& in : PmtInputs()) {
    auto sections = MakePmt(in);
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(PMT_checkValidity, s), 0);
    unsigned short v = 0;
    unsigned char u8 = 0;
    unsigned count = 0;
    ASSERT_EQ(PMT_getProgramNumber(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.program);
    ASSERT_EQ(PMT_getPCRPID(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.pcr);
    ASSERT_EQ(PMT_getNumberOfProgramLoopDescriptors(s.data(), Len(s), &count), 0);
    EXPECT_EQ(count, in.programDescriptors.size());
    // The lambda fixes the section and leaves only the descriptor index open, so one helper serves
    // loops whose readers take different arguments.
    ExpectDescriptors(
        s,
        [&](int n, const unsigned char** d, unsigned* l) {
          return PMT_getProgramLoopDescriptor(s.data(), Len(s), n, d, l);
        },
        in.programDescriptors, "program loop");
    ASSERT_EQ(PMT_getNumberOfESLoopEntities(s.data(), Len(s), &count), 0);
    ASSERT_EQ(count, in.streams.size());
    for (unsigned i = 0; i < count; ++i) {
      const int k = static_cast<int>(i);
      ASSERT_EQ(PMT_getStreamType(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, in.streams[i].type);
      ASSERT_EQ(PMT_getElementaryPID(s.data(), Len(s), k, &v), 0);
      EXPECT_EQ(v, in.streams[i].pid);
      ExpectDescriptors(
          s,
          [&](int n, const unsigned char** d, unsigned* l) {
            return PMT_getESLoopDescriptor(s.data(), Len(s), k, n, d, l);
          },
          in.streams[i].descriptors, "es loop");
    }
  }
  // The descriptor fields of the first PMT.
  auto s = MakePmt(PmtInputs()[0])[0];
  // From here the lookups and field readers are tried on known values, while the loop above
  // compared whole descriptors.
  const unsigned char* d = nullptr;
  int dl = 0;
  // Finds the descriptor by the CA system id given to Ca() in the first fixture. The length comes
  // back as int, while the descriptor readers take unsigned, hence the casts below.
  ASSERT_EQ(PMTUtil_getCaDescriptor(s.data(), Len(s), 0x0005, &d, &dl), 0);
  const unsigned char* priv = nullptr;
  DrU8 privLength = 0;
  ASSERT_EQ(CaDescriptor_getPrivateDataByte(d, static_cast<unsigned>(dl), &priv, &privLength), 0);
  EXPECT_EQ(Bytes(priv, priv + privLength), (Bytes{0x12, 0x34}));
  unsigned char tag = 0;
  // Stream index 1 is the one of type 0x0F, whose stream identifier carries tag 0x10.
  ASSERT_EQ(PMTUtil_getComponentTag(s.data(), Len(s), 1, &tag), 0);
  EXPECT_EQ(tag, 0x10);
  unsigned short pid = 0;
  // The search in the other direction: stream type and component tag together lead back to the PID
  // of the same stream.
  ASSERT_EQ(PMTUtil_getEsPid(s.data(), Len(s), 0x0F, 0x10, &pid), 0);
  EXPECT_EQ(pid, 0x112);
  // 0x50 is the component descriptor's tag. It is the second descriptor of stream 1, so the lookup
  // has to step over the stream identifier.
  ASSERT_EQ(GetDescriptorAtIndexFromPmt(s.data(), Len(s), 1, 0x50, &d, &dl), 0);
  DrU8 u8 = 0;
  ASSERT_EQ(ComponentDescriptor_getStreamContent(d, static_cast<unsigned>(dl), &u8), 0);
  EXPECT_EQ(u8, 2);
  ASSERT_EQ(ComponentDescriptor_getComponentType(d, static_cast<unsigned>(dl), &u8), 0);
  EXPECT_EQ(u8, 3);
  ASSERT_EQ(ComponentDescriptor_getComponentTag(d, static_cast<unsigned>(dl), &u8), 0);
  EXPECT_EQ(u8, 0x10);
  unsigned code = 0;
  ASSERT_EQ(ComponentDescriptor_getISO639LanguageCode(d, static_cast<unsigned>(dl), &code), 0);
  EXPECT_EQ(code, kJpn);
  const unsigned char* text = nullptr;
  ASSERT_EQ(ComponentDescriptor_getTextCharacter(d, static_cast<unsigned>(dl), &text, &u8), 0);
  EXPECT_EQ(Str(text, u8), "main");
}

TEST(DvbpsiRoundTrip, NitWithLinkageServiceListAndDeliveryDescriptors) {
  for (const auto& in : NitInputs()) {
    auto sections = MakeNit(in);
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(NIT_checkValidity, s), 0);
    unsigned short v = 0;
    unsigned count = 0;
    ASSERT_EQ(NIT_getNetworkId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.network);
    ASSERT_EQ(NIT_getNumberOfNetworkLoopDescriptors(s.data(), Len(s), &count), 0);
    EXPECT_EQ(count, in.networkDescriptors.size());
    ExpectDescriptors(
        s,
        [&](int n, const unsigned char** d, unsigned* l) {
          return NIT_getNetworkLoopDescriptor(s.data(), Len(s), n, d, l);
        },
        in.networkDescriptors, "network loop");
    ASSERT_EQ(NIT_getNumberOfTSLoopEntities(s.data(), Len(s), &count), 0);
    ASSERT_EQ(count, in.streams.size());
    for (unsigned i = 0; i < count; ++i) {
      const int k = static_cast<int>(i);
      ASSERT_EQ(NIT_getTransportStreamId(s.data(), Len(s), k, &v), 0);
      EXPECT_EQ(v, in.streams[i].ts);
      ASSERT_EQ(NIT_getOriginalNetworkId(s.data(), Len(s), k, &v), 0);
      EXPECT_EQ(v, in.streams[i].onid);
      // This overwrites count, which is also the bound of the loop. The number itself is not
      // compared, as ExpectDescriptors already checks where the loop ends.
      ASSERT_EQ(NIT_getNumberOfTSLoopDescriptors(s.data(), Len(s), k, &count), 0);
      ExpectDescriptors(
          s,
          [&](int n, const unsigned char** d, unsigned* l) {
            return NIT_getTSLoopDescriptor(s.data(), Len(s), k, n, d, l);
          },
          in.streams[i].descriptors, "ts loop");
      // Restores the loop bound. In the first NIT, stream 0 has one descriptor, so count would
      // stay 1 and the second stream would never be tested.
      count = static_cast<unsigned>(in.streams.size());
    }
  }
  // Descriptor fields.
  const Bytes link = NitInputs()[0].networkDescriptors[0];
  unsigned short v = 0;
  DrU8 u8 = 0;
  const unsigned char* p = nullptr;
  ASSERT_EQ(LinkageDescriptor_getTransportStreamId(link.data(), Len(link), &v), 0);
  EXPECT_EQ(v, 0x7FE0);
  ASSERT_EQ(LinkageDescriptor_getServiceId(link.data(), Len(link), &v), 0);
  EXPECT_EQ(v, 0x400);
  ASSERT_EQ(LinkageDescriptor_getLinkageType(link.data(), Len(link), &u8), 0);
  EXPECT_EQ(u8, 0x80);
  ASSERT_EQ(LinkageDescriptor_getPrivateDataByte(link.data(), Len(link), &p, &u8), 0);
  EXPECT_EQ(Bytes(p, p + u8), (Bytes{1, 2, 3}));
  const Bytes list = NitInputs()[0].streams[0].descriptors[0];
  unsigned count = 0;
  ASSERT_EQ(ServiceListDescriptor_getNumberOfService(list.data(), Len(list), &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(ServiceListDescriptor_getServiceId(list.data(), Len(list), 1, &v), 0);
  EXPECT_EQ(v, 0x5A8);
  ASSERT_EQ(ServiceListDescriptor_getServiceType(list.data(), Len(list), 1, &u8), 0);
  EXPECT_EQ(u8, 0xC0);
  // The list holds two services, so index 2 is the first one past the end.
  EXPECT_EQ(ServiceListDescriptor_getServiceType(list.data(), Len(list), 2, &u8), -1);
  const Bytes sat = NitInputs()[0].streams[1].descriptors[0];
  unsigned u32 = 0;
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getFrequency(sat.data(), Len(sat), &u32), 0);
  EXPECT_EQ(u32, 0x01172748u);
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getOrbitalPosition(sat.data(), Len(sat), &v), 0);
  EXPECT_EQ(v, 0x1100);
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getWestEastFlag(sat.data(), Len(sat), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getPolarization(sat.data(), Len(sat), &u8), 0);
  EXPECT_EQ(u8, 2);
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getModulation(sat.data(), Len(sat), &u8), 0);
  EXPECT_EQ(u8, (1 << 3) | (0 << 2) | 1);  // roll-off, system and type share the 5 bits
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getSymbolRate(sat.data(), Len(sat), &u32), 0);
  EXPECT_EQ(u32, 0x0286000u);
  ASSERT_EQ(SatelliteDeliverySystemDescriptor_getFecInner(sat.data(), Len(sat), &u8), 0);
  EXPECT_EQ(u8, 3);
}

TEST(DvbpsiRoundTrip, SdtWithServiceDescriptors) {
  for (const auto& in : SdtInputs()) {
    auto sections = MakeSdt(in);
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(SDT_checkValidity, s), 0);
    unsigned short v = 0;
    unsigned char u8 = 0;
    unsigned count = 0;
    ASSERT_EQ(SDT_getTransportStreamId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.ts);
    ASSERT_EQ(SDT_getOriginalNetworkId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.onid);
    ASSERT_EQ(SDT_getNumberOfServiceLoopEntities(s.data(), Len(s), &count), 0);
    ASSERT_EQ(count, in.services.size());
    for (unsigned i = 0; i < count; ++i) {
      const int k = static_cast<int>(i);
      const ServiceIn& sv = in.services[i];
      ASSERT_EQ(SDT_getServiceId(s.data(), Len(s), k, &v), 0);
      EXPECT_EQ(v, sv.id);
      ASSERT_EQ(SDT_getEITScheduleFlag(s.data(), Len(s), k, &u8), 0);
      // The bool is compared as 0 or 1.
      EXPECT_EQ(u8, sv.schedule);
      ASSERT_EQ(SDT_getEITPresentFollowingFlag(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, sv.present);
      ASSERT_EQ(SDT_getRunningStatus(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, sv.running);
      ASSERT_EQ(SDT_getFreeCAMode(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, sv.ca);
      ExpectDescriptors(
          s,
          [&](int n, const unsigned char** d, unsigned* l) {
            return SDT_getServiceLoopDescriptor(s.data(), Len(s), k, n, d, l);
          },
          sv.descriptors, "service loop");
    }
  }
  const Bytes svc = SdtInputs()[0].services[0].descriptors[0];
  DrU8 u8 = 0;
  const unsigned char* p = nullptr;
  ASSERT_EQ(ServiceDescriptor_getServiceType(svc.data(), Len(svc), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(ServiceDescriptor_getServiceProviderName(svc.data(), Len(svc), &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "PROV");
  ASSERT_EQ(ServiceDescriptor_getServiceName(svc.data(), Len(svc), &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "SERVICE ONE");
}

TEST(DvbpsiRoundTrip, EitWithEventDescriptors) {
  for (const auto& in : EitInputs()) {
    auto sections = MakeEit(in);
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(EIT_checkValidity, s), 0);
    unsigned short v = 0;
    unsigned char u8 = 0;
    unsigned count = 0, len = 0;
    const unsigned char* p = nullptr;
    ASSERT_EQ(EIT_getTableId(s.data(), Len(s), &u8), 0);
    EXPECT_EQ(u8, in.table);
    ASSERT_EQ(EIT_getServiceId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.service);
    ASSERT_EQ(EIT_getTransportStreamId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.ts);
    ASSERT_EQ(EIT_getOriginalNetworkId(s.data(), Len(s), &v), 0);
    EXPECT_EQ(v, in.onid);
    ASSERT_EQ(EIT_getLastTableId(s.data(), Len(s), &u8), 0);
    EXPECT_EQ(u8, in.table);
    ASSERT_EQ(EIT_getNumberOfEventLoopEntities(s.data(), Len(s), &count), 0);
    ASSERT_EQ(count, in.events.size());
    for (unsigned i = 0; i < count; ++i) {
      const int k = static_cast<int>(i);
      const EventIn& e = in.events[i];
      ASSERT_EQ(EIT_getEventId(s.data(), Len(s), k, &v), 0);
      EXPECT_EQ(v, e.id);
      ASSERT_EQ(EIT_getStartTime(s.data(), Len(s), k, &p, &len), 0);
      ASSERT_EQ(len, 5u);
      uint64_t start = 0;
      // Joins the five bytes with the highest first, so EB 5A 21 00 00 becomes 0xEB5A210000, the
      // form in which EventIn keeps it.
      for (unsigned b = 0; b < 5; ++b) start = (start << 8) | p[b];
      EXPECT_EQ(start, e.start);
      ASSERT_EQ(EIT_getDuration(s.data(), Len(s), k, &p, &len), 0);
      ASSERT_EQ(len, 3u);
      // The same for three bytes: 01 30 00 gives 0x013000.
      EXPECT_EQ((uint32_t(p[0]) << 16) | (p[1] << 8) | p[2], e.duration);
      ASSERT_EQ(EIT_getRunningStatus(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, e.running);
      ASSERT_EQ(EIT_getFreeCAMode(s.data(), Len(s), k, &u8), 0);
      EXPECT_EQ(u8, e.ca);
      ExpectDescriptors(
          s,
          [&](int n, const unsigned char** d, unsigned* l) {
            return EIT_getEventLoopDescriptor(s.data(), Len(s), k, n, d, l);
          },
          e.descriptors, "event loop");
    }
    // count is one past the last event, so the reader must refuse it.
    EXPECT_EQ(EIT_getStartTime(s.data(), Len(s), static_cast<int>(count), &p, &len), -1);
  }
  // Fields of the first event's descriptors.
  const auto& ds = EitInputs()[0].events[0].descriptors;
  DrU8 u8 = 0;
  unsigned code = 0;
  const unsigned char* p = nullptr;
  // The indexes into ds follow the order in EitInputs: 0 short event, 1 extended event, 3 content,
  // 4 parental rating. The component descriptor at 2 has its fields read in the PMT test.
  const Bytes& se = ds[0];
  ASSERT_EQ(ShortEventDescriptor_getISO639LanguageCode(se.data(), Len(se), &code), 0);
  EXPECT_EQ(code, kJpn);
  ASSERT_EQ(ShortEventDescriptor_getEventName(se.data(), Len(se), &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "NEWS");
  ASSERT_EQ(ShortEventDescriptor_getText(se.data(), Len(se), &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "today's news");
  const Bytes& ee = ds[1];
  ASSERT_EQ(ExtendedEventDescriptor_getLoopCount(ee.data(), Len(ee), &u8), 0);
  EXPECT_EQ(u8, 2);
  {
    // Wraps the hand-made descriptor for libdvbpsi, again with the header split off, so that its
    // decoder can judge both the layout and the readers.
    dvbpsi_descriptor_t* raw =
        dvbpsi_NewDescriptor(ee[0], ee[1], const_cast<uint8_t*>(ee.data() + 2));
    dvbpsi_extended_event_dr_t* ref = dvbpsi_DecodeExtendedEventDr(raw);
    ASSERT_NE(ref, nullptr);
    // Asserted before the loop, which reads two entries of the decoder's arrays.
    ASSERT_EQ(ref->i_entry_count, 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(ExtendedEventDescriptor_getItemDescriptionChar(ee.data(), Len(ee), i, &p, &u8), 0);
      EXPECT_EQ(Str(p, u8), Str(ref->i_item_description[i], ref->i_item_description_length[i]));
      ASSERT_EQ(ExtendedEventDescriptor_getItemChar(ee.data(), Len(ee), i, &p, &u8), 0);
      EXPECT_EQ(Str(p, u8), Str(ref->i_item[i], ref->i_item_length[i]));
    }
    // The decoded struct hangs on the descriptor and is freed with it, so ref must not be used
    // after this.
    dvbpsi_DeleteDescriptors(raw);
  }
  // The same items are also compared with the literal input, so agreement between the two decoders
  // alone is not enough to pass.
  ASSERT_EQ(ExtendedEventDescriptor_getItemDescriptionChar(ee.data(), Len(ee), 0, &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "CAST");
  ASSERT_EQ(ExtendedEventDescriptor_getItemChar(ee.data(), Len(ee), 0, &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "a person");
  // The second item has an empty description. Its length must read as 0, and the item text behind
  // it must still be found.
  ASSERT_EQ(ExtendedEventDescriptor_getItemDescriptionLength(ee.data(), Len(ee), 1, &u8), 0);
  EXPECT_EQ(u8, 0);
  ASSERT_EQ(ExtendedEventDescriptor_getItemChar(ee.data(), Len(ee), 1, &p, &u8), 0);
  EXPECT_EQ(Str(p, u8), "and another");
  // Two items were written, so index 2 has to be refused.
  EXPECT_EQ(ExtendedEventDescriptor_getItemChar(ee.data(), Len(ee), 2, &p, &u8), -1);
  const Bytes& cd = ds[3];
  // libdvbpsi 1.3.3 writes only the first entry of content and parental rating
  // descriptors, so these carry one entry each.
  ASSERT_EQ(ContentDescriptor_getLoopCount(cd.data(), Len(cd), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(ContentDescriptor_getNibbleLevel1(cd.data(), Len(cd), 0, &u8), 0);
  EXPECT_EQ(u8, 3);
  ASSERT_EQ(ContentDescriptor_getNibbleLevel2(cd.data(), Len(cd), 0, &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(ContentDescriptor_getUserNibble(cd.data(), Len(cd), 0, &u8), 0);
  EXPECT_EQ(u8, 0xFF);
  const Bytes& pr = ds[4];
  ASSERT_EQ(ParentalRateDescriptor_getLoopCount(pr.data(), Len(pr), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(ParentalRateDescriptor_getCountryCode(pr.data(), Len(pr), 0, &code), 0);
  EXPECT_EQ(code, 0x555341u);
  ASSERT_EQ(ParentalRateDescriptor_getRating(pr.data(), Len(pr), 0, &u8), 0);
  EXPECT_EQ(u8, 9);
}

TEST(DvbpsiRoundTrip, TotWithLocalTimeOffset) {
  for (const auto& in : TotInputs()) {
    auto sections = MakeTot(in);
    ASSERT_EQ(sections.size(), 1u);
    const Bytes& s = sections[0];
    EXPECT_EQ(DvbpsiValid(TOT_checkValidity, s), 0);
    const unsigned char* p = nullptr;
    unsigned len = 0, count = 0;
    ASSERT_EQ(TOT_getJST_Time(s.data(), Len(s), &p, &len), 0);
    ASSERT_EQ(len, 5u);
    uint64_t t = 0;
    for (unsigned b = 0; b < 5; ++b) t = (t << 8) | p[b];
    // The reader must hand over the five stored bytes unchanged. Any time zone conversion on the
    // way would fail here.
    EXPECT_EQ(t, in.utc);
    ASSERT_EQ(TOT_getNumberOfDescriptors(s.data(), Len(s), &count), 0);
    EXPECT_EQ(count, in.descriptors.size());
    ExpectDescriptors(
        s,
        [&](int n, const unsigned char** d, unsigned* l) {
          return TOT_getDescriptor(s.data(), Len(s), n, d, l);
        },
        in.descriptors, "tot loop");
  }
}

}  // namespace

// Stands outside the unnamed namespace so that other test sources can link to it. The build takes
// either this definition or the one that returns an empty list, as both together would clash.
std::vector<Bytes> DvbpsiCorpus() {
  std::vector<Bytes> all;
  // Appends all sections of one table, so a table that needed several would still be included
  // whole. The sections are generated anew on each call, while the inputs are shared with the
  // tests above.
  auto add = [&](std::vector<Bytes> v) { all.insert(all.end(), v.begin(), v.end()); };
  for (const auto& in : PatInputs()) add(MakePat(in));
  for (const auto& in : PmtInputs()) add(MakePmt(in));
  for (const auto& in : NitInputs()) add(MakeNit(in));
  for (const auto& in : SdtInputs()) add(MakeSdt(in));
  for (const auto& in : EitInputs()) add(MakeEit(in));
  for (const auto& in : TotInputs()) add(MakeTot(in));
  return all;
}

}  // namespace section_test
