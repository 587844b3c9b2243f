// Damaged and hostile recording files: refused cleanly, and nothing outside
// the record folder is read or removed.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>

#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsParser.h"
#include "store_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using namespace recstore_test;
using zeph::test::read_file;
using zeph::test::read_text;
using zeph::test::TempDir;
using zeph::test::write_file;

// A record folder inside a sandbox that also holds a file that must stay
// untouched and unread.
struct Sandbox {
  TempDir top;
  fs::path folder = top / "Rec";
  fs::path secret = top / "secret.bin";
  Sandbox() {
    fs::create_directory(folder);
    write_file(secret, "SECRET-DATA", 11);
    SdRecordStartInfo info = startInfo(5);
    LocalContentsCreater writer;
    EXPECT_TRUE(writer.Init(folder.c_str(), folder.string().size(), &info));
    TsBuilder ts;
    ts.pat({{1, 0x100}});
    ts.pmt(0x100, 1, 0x101);
    for (int k = 0; k < 40; ++k) ts.pcr(0x101, uint64_t(k) * 45000);
    uint64_t pcr = 0;
    EXPECT_EQ(writer.setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr), 0);
    SdRecordEndInfo end{6};
    EXPECT_EQ(writer.finishStream(&end), 0);
  }
  fs::path file(const char* ext) const { return folder / (std::string("rec5") + ext); }
  std::string index() const { return read_text(file(".xml")); }
  void setIndex(const std::string& text) const {
    write_file(file(".xml"), text.data(), text.size());
  }
  bool open(LocalContentsParser& p, SdProgramInfo* info = nullptr) const {
    const std::string path = file(".xml").string();
    return p.Init(path.c_str(), path.size(), info);
  }
  void expectSecretIntact() const {
    ASSERT_TRUE(fs::exists(secret));
    EXPECT_EQ(read_text(secret), "SECRET-DATA");
  }
};

// Removes one element with the whitespace before it.
std::string removeElement(std::string xml, const std::string& name) {
  const size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return xml;
  const std::string close = "</" + name + ">";
  const size_t end = xml.find(close, open) + close.size();
  size_t from = open;
  while (from > 0 && std::isspace(static_cast<unsigned char>(xml[from - 1]))) --from;
  return xml.erase(from, end - from);
}

std::string replaceText(std::string xml, const std::string& name, const std::string& to) {
  const std::string open = "<" + name + ">";
  const size_t at = xml.find(open);
  if (at == std::string::npos) return xml;
  const size_t from = at + open.size();
  return xml.replace(from, xml.find('<', from) - from, to);
}

TEST(RecordingStoreHostile, IndexPathsPointingAnywhereElseAreRefused) {
  for (const char* element : {"TsFilePath", "MetaFilePath", "DatFilePath"}) {
    for (const char* target : {"/../secret.bin", "/../../../../etc/passwd", "/rec6.bin",
                               "/rec5.bin/../../secret.bin", "rec5.bin", "/REC5.bin", ""}) {
      Sandbox box;
      box.setIndex(replaceText(box.index(), element, target));
      LocalContentsParser parser;
      SdProgramInfo info{};
      EXPECT_FALSE(box.open(parser, &info)) << element << " " << target;
      EXPECT_FALSE(parser.getIsOk());
      EXPECT_EQ(parser.openStream(0), -1);
      EXPECT_EQ(parser.deleteFiles(), -1);
      box.expectSecretIntact();
      EXPECT_TRUE(fs::exists(box.file(".bin")));
    }
  }
}

TEST(RecordingStoreHostile, NamesComeFromTheRecordingNumberOnly) {
  Sandbox box;
  // An index under a name that is not a recording's is not opened at all.
  for (const char* name : {"evil.xml", "rec5x.xml", "rec05.xml", "rec5.xml.bak"}) {
    const fs::path copy = box.folder / name;
    fs::copy_file(box.file(".xml"), copy);
    LocalContentsParser parser;
    EXPECT_FALSE(parser.Init(copy.c_str(), copy.string().size(), nullptr)) << name;
  }
  // A data file replaced by a link to the secret is neither read nor followed
  // on delete.
  fs::remove(box.file(".bin"));
  fs::create_symlink(box.secret, box.file(".bin"));
  LocalContentsParser parser;
  ASSERT_TRUE(box.open(parser));
  EXPECT_EQ(parser.openStream(0), -1);
  EXPECT_EQ(parser.getLength(), fs::file_size(box.file(".xml")));
  EXPECT_EQ(parser.deleteFiles(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.file(".bin"))));
  box.expectSecretIntact();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(box.folder)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"evil.xml", "rec5x.xml", "rec05.xml", "rec5.xml.bak"}));
}

TEST(RecordingStoreHostile, MissingElements) {
  // Any of the six elements every index has: refused.
  for (const char* name :
       {"ServiceId", "Profile", "TitleName", "ProgramName", "StationName", "RecordStartTime"}) {
    Sandbox box;
    std::string xml = box.index();
    // Remove it and everything after it, so the six are not all there.
    const size_t at = xml.find("<" + std::string(name) + ">");
    ASSERT_NE(at, std::string::npos);
    xml = xml.substr(0, at) + "</Content>\n";
    box.setIndex(xml);
    LocalContentsParser parser;
    EXPECT_FALSE(box.open(parser)) << name;
  }
  {
    // No meta and thumbnail paths: opens, but edits have no file to go to.
    Sandbox box;
    box.setIndex(removeElement(removeElement(box.index(), "MetaFilePath"), "DatFilePath"));
    LocalContentsParser parser;
    ASSERT_TRUE(box.open(parser));
    EXPECT_EQ(parser.metaPath(), "");
    EXPECT_EQ(parser.thumbnailPath(), "");
    EXPECT_EQ(parser.setWriteProtect(true), -1);
    uint32_t resume = 0;
    EXPECT_EQ(parser.getResumePosMsec(&resume), -1);
    EXPECT_EQ(parser.openStream(0), 0);
  }
  {
    // Ending after the start time: defaults and an end time from the PCR list.
    Sandbox box;
    std::string xml = box.index();
    for (const char* name : {"DigitalNumber", "BranchNumber", "BroadcastType", "RecordEndTime"}) {
      xml = removeElement(xml, name);
    }
    box.setIndex(xml);
    LocalContentsParser parser;
    SdProgramInfo info{};
    ASSERT_TRUE(box.open(parser, &info));
    EXPECT_EQ(info.digitalNumber, 0xFFFF);
    EXPECT_EQ(info.branchNumber, 255);
    EXPECT_EQ(info.broadcastType, 255);
    EXPECT_EQ(info.durationMsec, 39u * 500);
    EXPECT_EQ(info.endTime, 5u + 19);
  }
  {
    // A meta file that cannot be read makes the recording unavailable.
    Sandbox box;
    write_file(box.file(".mta"), "<Content>", 9);
    LocalContentsParser parser;
    EXPECT_FALSE(box.open(parser));
  }
}

TEST(RecordingStoreHostile, DamagedPcrIndex) {
  Sandbox box;
  std::vector<uint8_t> pcr = read_file(box.file(".pcr"));
  ASSERT_EQ(pcr.size(), 40u * 16);
  // Cut inside the 31st entry: 30 whole entries remain.
  write_file(box.file(".pcr"), pcr.data(), 30 * 16 + 7);
  {
    LocalContentsParser parser;
    ASSERT_TRUE(box.open(parser));
    EXPECT_EQ(parser.pcrList().size(), 30u);
    EXPECT_EQ(parser.getDurationMsec(), 29u * 500);
    EXPECT_EQ(parser.openStream(29u * 45000), 0);
    EXPECT_EQ(parser.openStream(29u * 45000 + 1), -1);
  }
  // An entry that goes backwards ends the list there.
  pcr[20 * 16 + 3] = 0;
  pcr[20 * 16 + 2] = 0;
  pcr[20 * 16 + 1] = 0;
  pcr[20 * 16] = 1;
  write_file(box.file(".pcr"), pcr);
  {
    LocalContentsParser parser;
    ASSERT_TRUE(box.open(parser));
    EXPECT_EQ(parser.pcrList().size(), 20u);
  }
  // Offsets far beyond the data: the seek lands past the end and reads nothing.
  std::vector<uint8_t> far(32, 0);
  far[16] = 0x10;          // value 16
  far[16 + 8 + 6] = 0x7F;  // offset beyond any file
  write_file(box.file(".pcr"), far);
  {
    LocalContentsParser parser;
    ASSERT_TRUE(box.open(parser));
    if (parser.openStream(16) == 0) {
      std::vector<uint8_t> buf(3008);
      size_t got = 1;
      EXPECT_EQ(parser.getRawStream(buf.data(), buf.size(), &got), 0);
      EXPECT_EQ(got, 0u);
    }
  }
  // No PCR index at all: playable from the start only.
  fs::remove(box.file(".pcr"));
  {
    LocalContentsParser parser;
    SdProgramInfo info{};
    ASSERT_TRUE(box.open(parser, &info));
    EXPECT_EQ(info.durationMsec, 0u);
    EXPECT_EQ(parser.openStream(0), 0);
    EXPECT_EQ(parser.openStream(1), -1);
  }
}

TEST(RecordingStoreHostile, MalformedIndexes) {
  const std::string secretRef =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE Content [<!ENTITY x SYSTEM \"file://SECRET\">]>\n";
  struct Case {
    const char* what;
    std::function<std::string(const Sandbox&)> make;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"empty", [](const Sandbox&) { return std::string(); }, false},
      {"not xml", [](const Sandbox&) { return std::string("\x00\x01garbage", 9); }, false},
      {"truncated", [](const Sandbox& b) { return b.index().substr(0, 300); }, false},
      {"no root children", [](const Sandbox&) { return std::string("<Content/>"); }, false},
      {"huge",
       [](const Sandbox& b) {
         std::string x = b.index();
         return x.insert(x.find("</Content>"), std::string(2 << 20, ' '));
       },
       false},
      // An external entity is never fetched into a field.
      {"external entity",
       [&](const Sandbox& b) {
         std::string x = b.index();
         x = x.substr(x.find("<Content>"));
         x = replaceText(x, "ProgramName", "&x;");
         std::string head = secretRef;
         return head.replace(head.find("SECRET"), 6, b.secret.string()) + x;
       },
       true},
      {"bad numbers",
       [](const Sandbox& b) {
         std::string x = replaceText(b.index(), "ServiceId", "zzzz");
         x = replaceText(x, "BranchNumber", "999");
         return replaceText(x, "ProgramName", "0x41qq");
       },
       true},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.setIndex(c.make(box));
    LocalContentsParser parser;
    SdProgramInfo info{};
    EXPECT_EQ(box.open(parser, &info), c.opens) << c.what;
    EXPECT_EQ(std::string(info.programName.text).find("SECRET"), std::string::npos) << c.what;
    box.expectSecretIntact();
    if (std::string(c.what) == "bad numbers") {
      EXPECT_EQ(parser.getServiceId(), 0);
      EXPECT_EQ(info.branchNumber, 255);
      EXPECT_STREQ(info.programName.text, "A");
    }
  }
}

TEST(RecordingStoreHostile, ProtectionThatCannotBeReadKeepsTheRecording) {
  Sandbox box;
  LocalContentsParser parser;
  ASSERT_TRUE(box.open(parser));
  write_file(box.file(".mta"), "<Content>", 9);
  EXPECT_EQ(parser.deleteFiles(), -1);
  EXPECT_TRUE(fs::exists(box.file(".bin")));
  EXPECT_TRUE(fs::exists(box.file(".xml")));
}

}  // namespace
