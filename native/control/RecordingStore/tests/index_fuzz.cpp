// Fuzz target: one input is one recording's files, opened and read back through every reader
// of the index: the index itself, the meta file and the PCR index come from the input (u16
// index length, u16 meta length, the index text, the meta text, then the PCR index), a small
// data file lies beside them. The recording is opened, played from several times, its meta
// read and edited and, for every other input, deleted.
//
// The mutator keeps that layout: it mutates one of the three files (or, now and then, the
// whole input) and writes the lengths again, so that a mutation of the index stays an index
// and the seeds' valid files are changed in their elements and values (with the dictionary of
// element names) rather than cut apart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz_dir.h"
#include "native/control/RecordingStore/LocalContentsParser.h"

extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t max_size);

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxText = 0xFFFF;

struct Files {
  std::vector<uint8_t> index, meta, pcr;
};

Files Split(const uint8_t* data, size_t size) {
  Files f;
  if (size < kHeader) {
    f.index.assign(data, data + size);
    return f;
  }
  const size_t indexLength = std::min<size_t>(size - kHeader, data[0] | data[1] << 8);
  const size_t metaLength = std::min<size_t>(size - kHeader - indexLength, data[2] | data[3] << 8);
  const uint8_t* p = data + kHeader;
  f.index.assign(p, p + indexLength);
  f.meta.assign(p + indexLength, p + indexLength + metaLength);
  f.pcr.assign(p + indexLength + metaLength, data + size);
  return f;
}

size_t Join(const Files& f, uint8_t* out, size_t max) {
  const size_t size = kHeader + f.index.size() + f.meta.size() + f.pcr.size();
  if (size > max) return 0;
  out[0] = static_cast<uint8_t>(f.index.size());
  out[1] = static_cast<uint8_t>(f.index.size() >> 8);
  out[2] = static_cast<uint8_t>(f.meta.size());
  out[3] = static_cast<uint8_t>(f.meta.size() >> 8);
  uint8_t* p = out + kHeader;
  for (const auto* part : {&f.index, &f.meta, &f.pcr}) {
    if (!part->empty()) std::memcpy(p, part->data(), part->size());
    p += part->size();
  }
  return size;
}

void Put(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand rng(seed);
  const unsigned pick = rng() % 16;
  if (pick == 0 || size < kHeader || max_size < kHeader)
    return LLVMFuzzerMutate(data, size, max_size);
  Files f = Split(data, size);
  // The index most often, then the meta file, then the PCR index.
  std::vector<uint8_t>& part = pick < 10 ? f.index : pick < 14 ? f.meta : f.pcr;
  const size_t others = kHeader + f.index.size() + f.meta.size() + f.pcr.size() - part.size();
  size_t room = max_size - others;
  if (&part != &f.pcr) room = std::min(room, kMaxText);
  const size_t used = part.size();
  part.resize(std::max(room, used));
  part.resize(LLVMFuzzerMutate(part.data(), used, room));
  const size_t joined = Join(f, data, max_size);
  return joined ? joined : size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = recstore_fuzz::fuzzDir();
  if (size < kHeader) return 0;
  const Files f = Split(data, size);
  Put(dir / "rec7.xml", f.index);
  Put(dir / "rec7.mta", f.meta);
  Put(dir / "rec7.pcr", f.pcr);
  // The data file is written once and again only after a deletion removed it.
  static const std::vector<uint8_t> bin = [] {
    std::vector<uint8_t> b(3008 * 3, 0xFF);
    for (size_t i = 0; i < b.size(); i += 188) b[i] = 0x47;
    return b;
  }();
  std::error_code ec;
  if (!std::filesystem::exists(dir / "rec7.bin", ec)) Put(dir / "rec7.bin", bin);

  // The index file name is read too: the bytes up to the first '<' as a name.
  int64_t number = 0;
  const auto lt = std::find(f.index.begin(), f.index.end(), '<');
  recstore::parseIndexName(std::string(f.index.begin(), lt), &number);

  LocalContentsParser parser;
  SdProgramInfo info{};
  const std::string index = (dir / "rec7.xml").string();
  if (!parser.Init(index.c_str(), index.size(), &info)) return 0;
  static std::vector<uint8_t> buf(3008 * 2);
  for (uint64_t at :
       {uint64_t{0}, uint64_t{1}, uint64_t{45000}, info.durationMsec * uint64_t{90}}) {
    if (parser.openStream(at) != 0) continue;
    size_t got = 0;
    while (parser.getRawStream(buf.data(), buf.size(), &got) == 0 && got > 0) {
    }
    parser.getCurrentPosMsec();
  }
  parser.getLength();
  parser.UpdatePcrList(true);
  uint32_t resume = 0;
  parser.getResumePosMsec(&resume);
  // The meta file written back and read again.
  const uint32_t written = resume ^ 1;
  if (parser.setResumePosMsec(written) == 0 &&
      (parser.getResumePosMsec(&resume) != 0 || resume != written))
    __builtin_trap();
  SdExtInfo title{};
  std::memcpy(title.text, info.title.text, sizeof(title.text));
  parser.setNewTitleName(&title);
  // Every other input is deleted, protected or not (a protected one must stay).
  if (size & 1) {
    const bool protect = (size & 2) != 0;
    const bool set = parser.setWriteProtect(protect) == 0;
    if (parser.deleteFiles() == 0 && set && protect) __builtin_trap();
  }
  return 0;
}
