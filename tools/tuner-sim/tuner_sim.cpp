/*
 * Plays a tuner stick in memory: bytes the host sends through bulkOut are cut into commands and
 * answered by handleCommand, and answers, events and stream frames queue in mOut until bulkIn
 * takes them. A device thread, started by the constructor, sends the delayed answers, the periodic
 * events and the paced stream. mMutex guards the state that host calls, test controls and this
 * thread share; respond and the methods ending in Locked expect it to be held already. mCond wakes
 * the device thread, while mOutCond wakes readers and a device thread held up by a full pipe. The
 * object must be owned by a shared_ptr before plugIn.
 */
#include "tuner_sim.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tunersim {

namespace {

constexpr uint8_t kStart = 0xAC;
constexpr uint8_t kTypeCommand = 0x01;
constexpr uint8_t kTypeResponse = 0x81;
constexpr uint8_t kTypeEvent = 0x82;
constexpr uint8_t kTypeStream = 0x8A;
// With the four header bytes a full stream frame is 16,388 bytes, well within the 16-bit length
// field.
constexpr uint32_t kMaxStreamBody = 16384;

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x >> 16));
  put16(v, static_cast<uint16_t>(x));
}
// The caller makes sure that two bytes are there.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The length counts the four header bytes too: a 68-byte event body gives AC 00 48 82 and then the
// body. A body must not pass 65,531 bytes, or the length no longer fits 16 bits.
std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f;
  const uint32_t total = 4 + static_cast<uint32_t>(body.size());
  f.push_back(kStart);
  put16(f, static_cast<uint16_t>(total));
  f.push_back(type);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Returns what was really read: nothing if the file can't be opened, and fewer bytes than size if
// it has shrunk since it was measured.
std::vector<uint8_t> readFile(const std::string& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Most significant bit first, starting from all ones, with no final inversion; a section followed
// by its own CRC therefore checks to 0.
uint32_t crc32Mpeg(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// Two decimal digits in one byte, for 0 to 99: 59 becomes 0x59.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

bool rewriteTot(uint8_t* p, int64_t unixSeconds) {
  // Only a packet that starts a section (0x40) and has a payload (0x10) can be handled, since the
  // section header must be in it.
  if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != 0x14 || !(p[1] & 0x40) || !(p[3] & 0x10))
    return false;
  size_t at = 4;
  // An adaptation field, if present, is one length byte and that many bytes before the payload.
  if (p[3] & 0x20) at += 1 + p[4];
  if (at >= 188) return false;
  at += 1 + p[at];  // pointer_field
  // The bound is tested first, so the table id and length are read only inside the packet.
  if (at + 3 > 188 || p[at] != 0x73) return false;
  const size_t length = 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2]);
  // The shortest section that can be rewritten is 12 bytes: 3 of header, 5 of time and 4 of CRC.
  if (length < 3 + 5 + 4 || at + length > 188) return false;
  const int64_t jst = unixSeconds + 9 * 3600;
  // Rounds down for times before 1970 too: -1 gives day -1, and the seconds below become 86399, or
  // 23:59:59.
  const int64_t days = jst >= 0 ? jst / 86400 : (jst - 86399) / 86400;
  const int64_t secs = jst - days * 86400;
  // 40587 is the Modified Julian Date of 1970-01-01. For 946652400, midnight of 2000-01-01 in
  // Japan, days is 10957 and the date 51544, sent as C9 58.
  const int mjd = static_cast<int>(days + 40587);
  uint8_t* t = p + at + 3;
  t[0] = static_cast<uint8_t>(mjd >> 8);
  t[1] = static_cast<uint8_t>(mjd);
  t[2] = bcd(static_cast<int>(secs / 3600));
  t[3] = bcd(static_cast<int>(secs / 60 % 60));
  t[4] = bcd(static_cast<int>(secs % 60));
  // Must come after the time is written, as it covers all of the section but its last four bytes.
  const uint32_t crc = crc32Mpeg(p + at, length - 4);
  for (int k = 0; k < 4; ++k) p[at + length - 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  return true;
}

// The thread starts in the body, when all members it uses have been initialized.
TunerSim::TunerSim(Config config) : mConfig(config), mLastTick(Clock::now()), mRng(config.seed) {
  mThread = std::thread([this] { deviceThread(); });
}

// The flags are set under the lock so that a thread about to wait can't miss them. Both conditions
// are notified because the device thread may be waiting on either, and the lock is released before
// the join because the thread needs it to finish.
TunerSim::~TunerSim() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
    mGone = true;
  }
  mCond.notify_all();
  mOutCond.notify_all();
  if (mThread.joinable()) mThread.join();
}

// Does nothing while already plugged. The flags are reset before the bus learns of the stick, so
// the first transfer doesn't find it gone.
void TunerSim::plugIn() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPlugged) return;
    mPlugged = true;
    mGone = false;
    mPipeClosed = false;
  }
  zusb::sim::plug(shared_from_this());
}

// The bus is called without mMutex, because detached takes that lock itself.
void TunerSim::unplug() {
  zusb::sim::unplug(this);
  std::lock_guard<std::mutex> lock(mMutex);
  mPlugged = false;
}

// Drops everything queued in both directions and ends waiting reads with kErrNoDevice. Station
// files, the frequency and the command log are kept.
void TunerSim::detached() {
  std::lock_guard<std::mutex> lock(mMutex);
  mGone = true;
  mStreaming = false;
  mSignalInterval = 0;
  mBatteryInterval = 0;
  mOut.clear();
  mIn.clear();
  mDelayed.clear();
  mOutCond.notify_all();
  mCond.notify_all();
}

void TunerSim::reEnumerated() {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mReEnumerations;
  // A fresh start: the stick forgets its state.
  mStreaming = false;
  mSignalInterval = 0;
  mBatteryInterval = 0;
  mOut.clear();
  mIn.clear();
}

// Reads the file ahead so that tuning finds it in memory; the result is ignored, so a missing file
// is no error here. A station already tuned keeps playing its old file until the next tune
// command.
void TunerSim::setStationFile(uint32_t frequencyHz, const std::string& path) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStations[frequencyHz] = path;
  fileLocked(path);
}

void TunerSim::setDefaultFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDefaultFile = path;
  fileLocked(path);
}

void TunerSim::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSilent = silent;
}

// Holds back command answers only; events and stream data are not delayed. Answers already waiting
// keep their time.
void TunerSim::setResponseDelay(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDelay = d;
}

// No value restores the normal data, whereas an empty vector makes the answer carry none.
void TunerSim::setResponseData(uint16_t commandId, std::optional<std::vector<uint8_t>> data) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (data) {
    mDataOverride[commandId] = std::move(data);
  } else {
    mDataOverride.erase(commandId);
  }
}

// Status 0 removes the override, so a command that fails by itself can't be made to succeed this
// way.
void TunerSim::setResponseStatus(uint16_t commandId, uint16_t status) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (status == 0) {
    mStatusOverride.erase(commandId);
  } else {
    mStatusOverride[commandId] = status;
  }
}

// A byte that would be the start code is replaced, so the host can't take the garbage for the
// beginning of a frame.
void TunerSim::sendGarbage(size_t count) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<uint8_t> g(count);
  for (auto& b : g) {
    b = static_cast<uint8_t>(mRng());
    if (b == kStart) b = 0x55;
  }
  pushLocked(g);
}

void TunerSim::sendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  pushLocked(bytes);
}

// Lasts until the stick is unplugged and plugged in again, as plugIn returns early while it is
// still plugged.
void TunerSim::closePipe() {
  std::lock_guard<std::mutex> lock(mMutex);
  mPipeClosed = true;
  mOutCond.notify_all();
}

// Takes effect with the next record made, whether for an event or for an answer to 0x0203.
void TunerSim::setTunerState(const TunerState& state) {
  std::lock_guard<std::mutex> lock(mMutex);
  mState = state;
}

TunerState TunerSim::tunerState() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

void TunerSim::setBattery(uint32_t milliVolt, bool charging) {
  std::lock_guard<std::mutex> lock(mMutex);
  mBatteryMv = milliVolt;
  mCharging = charging;
}

std::vector<Command> TunerSim::commands() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCommands;
}

uint32_t TunerSim::frequency() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFrequency;
}

bool TunerSim::streaming() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStreaming;
}

uint64_t TunerSim::streamedBytes() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStreamed;
}

double TunerSim::heldBackSeconds() const { return mHeldBackSeconds.load(); }

int TunerSim::reEnumerations() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReEnumerations;
}

// Bytes for a stick that is gone or whose pipe is closed are dropped. The pipe limit is not
// applied here, so answers and events get through even when stream data has filled it.
void TunerSim::pushLocked(const std::vector<uint8_t>& bytes) {
  if (mGone || mPipeClosed) return;
  mOut.insert(mOut.end(), bytes.begin(), bytes.end());
  mOutCond.notify_all();
}

// ---- host to stick ----

int TunerSim::bulkOut(const uint8_t* data, uint32_t length) {
  // Commands are collected under the lock and run after it is released, because handleCommand
  // locks the same mutex.
  std::vector<Command> ready;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mGone) return zusb::kErrNoDevice;
    // A transfer may hold part of a command or several; an unfinished one stays in mIn for the
    // next call.
    mIn.insert(mIn.end(), data, data + length);
    // Commands: 0xAC, length, 0x01, id, body length, tag, reserved, parameters.
    for (;;) {
      // Whatever comes before a start code is thrown away, and without one the whole buffer is.
      auto start = std::find(mIn.begin(), mIn.end(), kStart);
      mIn.erase(mIn.begin(), start);
      if (mIn.size() < 4) break;
      const uint16_t total = get16(&mIn[1]);
      // Twelve bytes are the shortest command: four of frame header and eight of command header.
      // Only one byte is dropped, so a real start code inside the false header is still found.
      if (total < 12 || mIn[3] != kTypeCommand) {
        mIn.erase(mIn.begin());  // not a command: look for the next start code
        continue;
      }
      if (mIn.size() < total) break;
      Command c;
      c.id = get16(&mIn[4]);
      c.tag = get16(&mIn[8]);
      // A tune command of 19 bytes, for example, leaves the 7 parameter bytes that 0x0202 needs.
      c.params.assign(mIn.begin() + 12, mIn.begin() + total);
      mIn.erase(mIn.begin(), mIn.begin() + total);
      mCommands.push_back(c);
      ready.push_back(std::move(c));
    }
  }
  for (const auto& c : ready) handleCommand(c);
  return static_cast<int>(length);
}

void TunerSim::respond(const Command& c, uint16_t status, const std::vector<uint8_t>& data) {
  // Called with mMutex held.
  if (mSilent) return;
  std::vector<uint8_t> body;
  put16(body, c.id);
  put16(body, static_cast<uint16_t>(8 + data.size()));
  put16(body, c.tag);
  // An override changes only the status number; the data is still sent.
  auto so = mStatusOverride.find(c.id);
  put16(body, so != mStatusOverride.end() ? so->second : status);
  auto it = mDataOverride.find(c.id);
  const std::vector<uint8_t>& payload =
      it != mDataOverride.end() && it->second ? *it->second : data;
  body.insert(body.end(), payload.begin(), payload.end());
  std::vector<uint8_t> f = frame(kTypeResponse, body);
  // Delayed answers wait in the order they were made, and the device thread is woken to take the
  // new one into account for its next wake-up.
  if (mDelay.count() > 0) {
    mDelayed.emplace_back(Clock::now() + mDelay, std::move(f));
    mCond.notify_all();
  } else {
    pushLocked(f);
  }
}

std::vector<uint8_t> TunerSim::tunerRecordLocked() const {
  std::vector<uint8_t> r;
  // Without a loaded station file no sync is reported, whatever the set state says.
  const bool locked = mState.sync && mStream;
  r.push_back(locked ? 1 : 0);
  put16(r, static_cast<uint16_t>(mState.cn));
  r.push_back(static_cast<uint8_t>(mState.level));
  for (int i = 0; i < 3; ++i) {
    put32(r, mState.bitErrors[i]);
    put32(r, mState.bits[i]);
  }
  for (int i = 0; i < 3; ++i) {
    put32(r, mState.packetErrors[i]);
    put32(r, mState.packets[i]);
  }
  // The fields fill 52 bytes: 4 for sync, C/N and level, then two groups of 24 for the error
  // counts. Zeros make up the rest of the fixed 64.
  r.resize(64, 0);
  return r;
}

std::vector<uint8_t> TunerSim::batteryLocked() const {
  std::vector<uint8_t> b;
  put32(b, mBatteryMv);
  b.push_back(mCharging ? 1 : 0);
  return b;
}

std::shared_ptr<const std::vector<uint8_t>> TunerSim::fileLocked(const std::string& path) {
  std::error_code e;
  const std::uintmax_t size = std::filesystem::file_size(path, e);
  if (e) return nullptr;
  const auto changed = std::filesystem::last_write_time(path, e);
  if (e) return nullptr;
  LoadedFile& f = mFiles[path];
  if (!f.bytes || f.size != size || f.changed != changed) {
    f.size = size;
    f.changed = changed;
    // A changed file gets a new buffer instead of overwriting the old one, so a stream still
    // playing the old bytes is not disturbed.
    f.bytes = std::make_shared<const std::vector<uint8_t>>(readFile(path, size));
  }
  // An empty file counts as missing, because the streaming loop indexes the file and needs at
  // least one byte.
  return f.bytes->empty() ? nullptr : f.bytes;
}

void TunerSim::loadStationLocked() {
  auto it = mStations.find(mFrequency);
  const std::string path = it != mStations.end() ? it->second : mDefaultFile;
  mStream = path.empty() ? nullptr : fileLocked(path);
  // The position and the patched packet belong to the previous file, so both are reset with it.
  mStreamPos = 0;
  mPatchedAt = SIZE_MAX;
}

// Holds the lock for the whole command, as respond and the Locked helpers require.
void TunerSim::handleCommand(const Command& c) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto& p = c.params;
  switch (c.id) {
    case 0x0000:
      respond(c, 0, {0x01, 0x02, 0x03, 0x04});
      break;
    case 0x0101:
      respond(c, 0, {0x01});
      break;
    case 0x0103:
      respond(c, 0, batteryLocked());
      break;
    case 0x0104:
      // The interval is in milliseconds; 0 or a missing parameter turns the events off. The
      // notification below makes the thread work out its sleep again, so a short interval takes
      // effect at once.
      mBatteryInterval = p.size() >= 2 ? get16(p.data()) : 0;
      mNextBattery = Clock::now() + std::chrono::milliseconds(mBatteryInterval);
      respond(c, 0, {});
      mCond.notify_all();
      break;
    case 0x0107:
      respond(c, 0, {0x01});
      break;
    case 0x0201:
      mStreaming = false;
      respond(c, 0, {});
      break;
    case 0x0202: {
      // Four bytes of frequency, two that are not read here, and the scan flag.
      if (p.size() < 7) {
        respond(c, 0x0001, {});
        break;
      }
      // Most significant byte first: 26 92 9D C9 is 647142857 Hz.
      mFrequency = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                   (static_cast<uint32_t>(p[2]) << 8) | p[3];
      loadStationLocked();
      // A scan wants to know whether there is a station, so its answer carries one byte for sync;
      // plain tuning gets an empty answer.
      const bool scan = p[6] != 0;
      if (scan) {
        respond(c, 0, {static_cast<uint8_t>(mState.sync && mStream ? 1 : 0)});
      } else {
        respond(c, 0, {});
      }
      break;
    }
    case 0x0203:
      respond(c, 0, tunerRecordLocked());
      break;
    case 0x0204:
      mSignalInterval = p.size() >= 2 ? get16(p.data()) : 0;
      mNextSignal = Clock::now() + std::chrono::milliseconds(mSignalInterval);
      respond(c, 0, {});
      mCond.notify_all();
      break;
    case 0x0301: {
      const bool on = !p.empty() && p[0] == 1;
      // The response goes out before the first stream byte.
      respond(c, 0, {});
      // A start while already streaming doesn't rewind the file. Resetting mLastTick keeps the
      // idle time before the start from counting as stream that is due.
      if (on && !mStreaming) {
        mStreamPos = 0;
        mPatchedAt = SIZE_MAX;
        mBudget = 0;
        mLastTick = Clock::now();
      }
      mStreaming = on;
      mCond.notify_all();
      break;
    }
    case 0x0401:
      respond(c, 0, {0x00});
      break;
    case 0x0402:
    case 0x0403:
      respond(c, 0, {});
      break;
    case 0x0405:  // reboot: no answer, state forgotten
      mStreaming = false;
      mSignalInterval = 0;
      mBatteryInterval = 0;
      break;
    default:
      respond(c, 0xFFFF, {});
      break;
  }
}

// ---- stick to host ----

int TunerSim::bulkIn(uint8_t* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
  *got = 0;
  std::unique_lock<std::mutex> lock(mMutex);
  // An abort ends only the reads that are waiting when it comes; a later read notes the new count
  // and is not affected.
  const uint64_t gen = mAbortGen;
  auto ready = [&] { return !mOut.empty() || mGone || mPipeClosed || mAbortGen != gen; };
  // A timeout of 0 waits without limit.
  if (timeoutMs == 0) {
    mOutCond.wait(lock, ready);
  } else if (!mOutCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return zusb::kErrTimeout;
  }
  // These checks come before the copy, so a gone, closed or aborted pipe returns its error even if
  // bytes are queued.
  if (mGone) return zusb::kErrNoDevice;
  if (mPipeClosed) return zusb::kErrIo;
  if (mAbortGen != gen) return zusb::kErrAborted;
  // Reads ignore frame borders: a frame may be split over several reads, and one read may hold
  // several frames.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, mOut.size()));
  std::copy(mOut.begin(), mOut.begin() + n, buffer);
  mOut.erase(mOut.begin(), mOut.begin() + n);
  *got = n;
  mOutCond.notify_all();  // room for a waiting streamer
  return zusb::kOk;
}

void TunerSim::abortIn() {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mAbortGen;
  mOutCond.notify_all();
}

void TunerSim::streamSomeLocked(Clock::time_point now) {
  if (!mStreaming || !mStream || mGone || mPipeClosed) return;
  if (mConfig.bitRate > 0) {
    const double dt = std::chrono::duration<double>(now - mLastTick).count();
    // The budget is in bytes: 4 ms at 1,000,000 bit/s adds 500.
    const double due = mBudget + dt * static_cast<double>(mConfig.bitRate) / 8.0;
    // What exceeds the pipe's size is given up and not sent later, so a stalled host gets no
    // endless burst. The lost part is counted as time: 125,000 bytes at 1,000,000 bit/s add one
    // second.
    mBudget = std::min(due, static_cast<double>(mConfig.pipeLimit));
    if (due > mBudget)
      mHeldBackSeconds.store(mHeldBackSeconds.load() +
                             (due - mBudget) * 8.0 / static_cast<double>(mConfig.bitRate));
  } else {
    mBudget = static_cast<double>(mConfig.pipeLimit);
  }
  mLastTick = now;
  // Keeps the range valid for the distribution, which needs lo no greater than hi, even when the
  // configured sizes are 0 or swapped.
  const uint32_t lo = std::max<uint32_t>(1, std::min(mConfig.minFrameBody, kMaxStreamBody));
  const uint32_t hi = std::max(lo, std::min(mConfig.maxFrameBody, kMaxStreamBody));
  std::uniform_int_distribution<uint32_t> sizeDist(lo, hi);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // The limit is tested before each frame, so the queue may pass it by one frame and its garbage.
  while (mBudget >= 1.0 && mOut.size() < mConfig.pipeLimit) {
    uint32_t n = sizeDist(mRng);
    // A frame is cut to the whole bytes that are due; the fraction stays in the budget for the
    // next tick.
    n = std::min<uint32_t>(n, static_cast<uint32_t>(mBudget));
    if (n == 0) break;
    // With a chance of 0 no random number is drawn, so the frame sizes depend on the seed alone.
    if (mConfig.garbageChance > 0 && chance(mRng) < mConfig.garbageChance) {
      std::uniform_int_distribution<uint32_t> g(1, std::max<uint32_t>(1, mConfig.maxGarbage));
      std::vector<uint8_t> junk(g(mRng));
      for (auto& b : junk) {
        b = static_cast<uint8_t>(mRng());
        if (b == kStart) b = 0x5A;
      }
      mOut.insert(mOut.end(), junk.begin(), junk.end());
    }
    std::vector<uint8_t> f;
    f.reserve(4 + n);
    f.push_back(kStart);
    put16(f, static_cast<uint16_t>(4 + n));
    f.push_back(kTypeStream);
    // The file loops: a frame may run over its end into its start.
    const std::vector<uint8_t>& file = *mStream;
    for (uint32_t i = 0; i < n; ++i) {
      // Takes the file's packets to start at multiples of 188, counted anew at each loop.
      if (mConfig.liveClock && mStreamPos % 188 == 0) {
        // Each TOT packet is rewritten as its first byte goes out.
        mPatchedAt = SIZE_MAX;
        // A tail shorter than a packet is sent as it is.
        if (mStreamPos + 188 <= file.size()) {
          // The file's bytes are shared and constant, so the rewriting is done in a copy.
          std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(mStreamPos), 188,
                      mPatched.begin());
          const auto now = std::chrono::system_clock::now().time_since_epoch();
          if (rewriteTot(mPatched.data(),
                         std::chrono::duration_cast<std::chrono::seconds>(now).count()))
            mPatchedAt = mStreamPos;
        }
      }
      // The copy and its offset are members because a packet may be spread over several frames and
      // ticks.
      const bool patched = mPatchedAt != SIZE_MAX && mStreamPos - mPatchedAt < 188;
      f.push_back(patched ? mPatched[mStreamPos - mPatchedAt] : file[mStreamPos]);
      if (++mStreamPos == file.size()) mStreamPos = 0;
    }
    mOut.insert(mOut.end(), f.begin(), f.end());
    // Counts bytes of the file only, without frame headers or garbage.
    mStreamed += n;
    mBudget -= n;
  }
  mOutCond.notify_all();
}

// Holds the lock except while waiting, so each round sees one consistent state.
void TunerSim::deviceThread() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStop) {
    const auto now = Clock::now();
    while (!mDelayed.empty() && mDelayed.front().first <= now) {
      pushLocked(mDelayed.front().second);
      mDelayed.pop_front();
    }
    if (mSignalInterval > 0 && now >= mNextSignal) {
      std::vector<uint8_t> body;
      put16(body, 0x8204);
      // The length covers the id and itself as well: 4 + 64 is 68.
      put16(body, 4 + 64);
      auto rec = tunerRecordLocked();
      body.insert(body.end(), rec.begin(), rec.end());
      pushLocked(frame(kTypeEvent, body));
      // Counted from now and not from the time that was due, so a late thread skips missed events
      // instead of sending them in a burst.
      mNextSignal = now + std::chrono::milliseconds(mSignalInterval);
    }
    if (mBatteryInterval > 0 && now >= mNextBattery) {
      std::vector<uint8_t> body;
      put16(body, 0x8104);
      // Four bytes of millivolts and one for charging follow the id and length.
      put16(body, 4 + 5);
      auto b = batteryLocked();
      body.insert(body.end(), b.begin(), b.end());
      pushLocked(frame(kTypeEvent, body));
      mNextBattery = now + std::chrono::milliseconds(mBatteryInterval);
    }
    streamSomeLocked(now);
    // Sleep until something is due; streaming ticks every few milliseconds, and a
    // stream held up by a full pipe waits for the host to read.
    auto wake = now + std::chrono::milliseconds(mStreaming ? 4 : 50);
    if (!mDelayed.empty()) wake = std::min(wake, mDelayed.front().first);
    if (mSignalInterval > 0) wake = std::min(wake, mNextSignal);
    if (mBatteryInterval > 0) wake = std::min(wake, mNextBattery);
    // With a full pipe only a read can make room, and bulkIn signals that on mOutCond. The time
    // limit still applies, so delayed answers and events go out even if the host doesn't read.
    if (mStreaming && mOut.size() >= mConfig.pipeLimit) {
      mOutCond.wait_until(lock, wake);
    } else {
      mCond.wait_until(lock, wake);
    }
  }
}

}  // namespace tunersim
