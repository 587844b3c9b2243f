// One input is one downloaded module (or one SDTT section for the trigger record): the first
// byte picks the reader, the rest are the module's bytes, copied in in two pieces. The readers
// are kept between inputs, so every input also refills a used module. Every accessor is read
// for each entry the module announces (up to a bound), and one entry past the last.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/download/CDownloadData.h"

namespace {

// Caps each loop the readers run, so that a module announcing thousands of entries costs no more
// than a small one. Nested loops multiply it: the frequency reader visits at most 7 * 7 * 7 = 343
// details per input.
constexpr unsigned kMaxEntries = 6;

// Copies the bytes in two pieces (the second at its offset), as modules are assembled.
bool Fill(CDownloadedModule& m, const uint8_t* data, size_t size) {
  // The entry point lets no more than 65535 bytes through to here, so the cast loses nothing.
  const auto n = static_cast<uint32_t>(size);
  if (m.initialize(n) != 0) return false;
  // An empty module counts as filled: there is nothing to copy, and the accessors still run on
  // zero bytes.
  if (n == 0) return true;
  // The second piece takes the odd byte: n = 5 gives 2 bytes at offset 0 and 3 at offset 2. With n
  // = 1 the first piece is empty, and that copy must succeed too.
  const uint32_t half = n / 2;
  // The third copy starts exactly at the module's end, so its single byte has no room. Fill
  // reports success only if that copy is refused.
  return m.copy(data, half, 0) == 0 && m.copy(data + half, n - half, half) == 0 &&
         m.copy(data, 1, n) != 0;
}

// Mixes what the readers give into one value, touching every byte handed out.
uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }
uint64_t ReadSpan(uint64_t h, const unsigned char* p, uint32_t n) {
  // A null pointer is told apart from an empty span: it changes the hash, and n is not looked at.
  if (!p) return Mix(h, ~0ull);
  for (uint32_t i = 0; i < n; ++i) h = Mix(h, p[i]);
  return h;
}
// Gives the loop bound for an announced count: 0 gives 1, 3 gives 4, 200 gives 7. The extra pass
// reads one index past the last entry when at most 6 are announced; beyond that it is simply a
// seventh real entry.
unsigned Entries(unsigned announced) {
  return (announced < kMaxEntries ? announced : kMaxEntries) + 1;
}

// Runs the converter as a caller would: ask for the size with a null buffer, offer one byte too
// few, then convert. With viaModule set, the logo comes from t, or from entry k of s when t is
// null, and the logo and size arguments go unused.
uint64_t Png(uint64_t h, const unsigned char* logo, uint32_t size, bool viaModule,
             const CLogoDataModuleT* t, const CLogoDataModuleS* s, unsigned k) {
  auto convert = [&](unsigned char* out, uint32_t* n) {
    if (!viaModule) return zeph::tessel::convertLogoDataToPng(logo, size, out, n);
    return t ? t->convertLogoDataToPng(out, n) : s->convertLogoDataToPng(k, out, n);
  };
  uint32_t n = 0;
  // A refused size query is a normal outcome for fuzzed bytes, so it only marks the hash.
  if (convert(nullptr, &n) != 0) return Mix(h, 1);
  // The buffer is exactly as long as the converter asked for, so a write beyond the reported size
  // leaves the allocation, where a sanitizer can see it.
  auto png = std::make_unique<unsigned char[]>(n);
  // For n = 0 this wraps to the largest value; the n > 0 test on the next line keeps it from being
  // used.
  uint32_t small = n - 1;
  if (n > 0 && convert(png.get(), &small) == 0) __builtin_trap();  // a short buffer is refused
  if (convert(png.get(), &n) == 0) h = ReadSpan(h, png.get(), n);
  return h;
}

// The volatile store of the final hash keeps the compiler from dropping the reads that went into
// it.
volatile uint64_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to choose the reader. The upper limit bounds the time and memory of
  // one input.
  if (size == 0 || size > 65536) return 0;
  static CLogoDataModuleT logoT(0);
  static CLogoDataModuleS logoS(11);
  static CCommonTableDataModule common(8);
  static CKeywordTableDataModule keyword(10);
  static CTerrestrialFrequencyInformationModule frequency(6);
  static CDownloadTriggerInfo trigger;

  // The remainder is 0 to 5, so the default branch below stands for 5 alone.
  const uint8_t which = data[0] % 6;
  ++data;
  --size;
  uint64_t h = which;
  uint32_t n = 0;
  switch (which) {
    case 0: {
      CLogoDataModuleT& m = logoT;
      if (!Fill(m, data, size)) return 0;
      for (unsigned i = 0; i < Entries(m.getNumberOfServices()); ++i)
        h = Mix(h, m.getOriginalNetworkId(i) + m.getTransportStreamId(i) + m.getServiceId(i));
      h = Mix(h, m.getLogoType() + m.getLogoId() + m.getLogoVersion());
      const unsigned char* logo = m.getLogoData(&n);
      h = ReadSpan(h, logo, n);
      // Runs even if the logo pointer is null, so the module's own refusal is exercised as well.
      h = Png(h, logo, n, true, &m, nullptr, 0);
      // The same logo goes through the free function directly. Both module pointers may be null
      // because viaModule is false.
      if (logo) h = Png(h, logo, n, false, nullptr, nullptr, 0);
      break;
    }
    case 1: {
      CLogoDataModuleS& m = logoS;
      if (!Fill(m, data, size)) return 0;
      h = Mix(h, m.getLogoType());
      for (unsigned k = 0; k < Entries(m.getNumberOfLoop()); ++k) {
        h = Mix(h, m.getLoopHeadOffset(k) + m.getLogoId(k));
        // An entry index past the end still gets at least one pass here, since Entries never
        // returns 0.
        for (unsigned j = 0; j < Entries(m.getNumberOfServices(k)); ++j)
          h = Mix(h, m.getOriginalNetworkId(k, j) + m.getTransportStreamId(k, j) +
                         m.getServiceId(k, j));
        h = ReadSpan(h, m.getLogoData(k, &n), n);
        h = Png(h, nullptr, 0, true, nullptr, &m, k);
      }
      break;
    }
    case 2: {
      CCommonTableDataModule& m = common;
      if (!Fill(m, data, size)) return 0;
      for (unsigned k = 0; k < Entries(m.getNumberOfLoop()); ++k) {
        h = Mix(h, m.getLoopHeadOffset(k) + m.getTableCode(k));
        h = ReadSpan(h, m.getLevel1Name(k, &n), n);
        h = ReadSpan(h, m.getLevel2Name(k, &n), n);
      }
      break;
    }
    case 3: {
      CKeywordTableDataModule& m = keyword;
      if (!Fill(m, data, size)) return 0;
      for (unsigned k = 0; k < Entries(m.getNumberOfLoop()); ++k) {
        h = Mix(h, m.getLoopHeadOffset(k));
        h = ReadSpan(h, m.getNameChar(k, &n), n);
      }
      break;
    }
    case 4: {
      CTerrestrialFrequencyInformationModule& m = frequency;
      if (!Fill(m, data, size)) return 0;
      h = Mix(h, m.getAreaCode() + m.getModuleLength() + m.getModuleDataVersion());
      for (unsigned e = 0; e < Entries(m.getNumOfNetworkLoop()); ++e) {
        h = Mix(h, m.getNetworkLoopHeadOffset(e) + m.getNetworkId(e) + m.getTransportStreamId(e) +
                       m.getVersionNumber(e) + m.getTerrestrialBroadcasterId(e));
        for (unsigned a = 0; a < Entries(m.getNumberOfAffiliationId(e)); ++a)
          h = Mix(h, m.getAffiliationId(e, a));
        for (unsigned k = 0; k < Entries(m.getNumOfSchedule(e)); ++k) {
          h = Mix(h,
                  m.getScheduleLoopHeadOffset(e, k) + m.getStartDate(e, k) + m.getDuration(e, k));
          // These are the three-index overloads, for a detail of a schedule; the loop over
          // unchanged transmitters below uses the two-index ones of the same names.
          for (unsigned d = 0; d < Entries(m.getNumOfDetailInformation(e, k)); ++d)
            h = Mix(h, m.getTransmitterId(e, k, d) + m.getZipCode(e, k, d) +
                           m.getChangeDate(e, k, d) + m.getChangeTime(e, k, d) +
                           m.getSimulDuration(e, k, d) + m.getOldPhysicalCh(e, k, d) +
                           m.getOldTransmissionPower(e, k, d) + m.getNewPhysicalCh(e, k, d) +
                           m.getNewTransmissionPower(e, k, d));
        }
        for (unsigned j = 0; j < Entries(m.getNumOfUnchangeTransmitter(e)); ++j)
          h = Mix(h, m.getTransmitterId(e, j) + m.getZipCode(e, j) + m.getPhysicalCh(e, j) +
                         m.getTransmissionPower(e, j));
        h = ReadSpan(h, m.getTextChar(e, &n), n);
      }
      break;
    }
    default: {
      CDownloadTriggerInfo& t = trigger;
      // The trigger record takes a whole section in one call, so Fill and its two pieces do not
      // apply.
      if (t.assign(data, static_cast<uint32_t>(size)) != 0) return 0;
      h = Mix(h, t.getServiceId() + t.getTargetVersion() + t.getNewVersion() +
                     t.getDownloadLevel() + t.getVersionIndicator());
      CDownloadContentDescriptor d;
      // No count of these descriptors is asked for, so the walk goes on until the first error or
      // the cap. The same d is refilled on each pass.
      for (unsigned i = 0; i < kMaxEntries && t.getDownloadContentDescriptor(i, &d) == 0; ++i) {
        h = Mix(h, d.getComponentTag() + d.getNumOfModules());
        for (unsigned m = 0; m < Entries(d.getNumOfModules()); ++m) {
          uint8_t infoLength = 0;
          h = Mix(h, d.getModuleId(m) + d.getModuleSize(m));
          h = ReadSpan(h, d.getModuleInfo(m, &infoLength), infoLength);
        }
      }
      break;
    }
  }
  g_sink = h;
  return 0;
}
