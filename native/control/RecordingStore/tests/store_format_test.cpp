// File formats of the recording store: names, index and meta texts, the
// shared helpers, and refusal to overwrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "native/control/RecordingStore/LocalContentsCommon.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsParser.h"
#include "store_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using namespace recstore_test;
using zeph::test::read_text;
using zeph::test::TempDir;

// Names go into a sorted set, so directory order does not matter, and an equality check catches an
// unexpected extra file as well as a missing one.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Builds the fixed 128-byte text field as the index and meta files hold it: two lower-case hex
// digits per byte, 256 in all. Positions past the end of the text become "00", and text beyond 128
// bytes is cut.
std::string hex128(const std::string& s) {
  std::string out;
  char h[3];
  for (size_t i = 0; i < 128; ++i) {
    // The cast keeps a byte such as 0xe3 from being sign-extended where char is signed, which
    // would print as ffffffe3 and be cut to "ff".
    std::snprintf(h, sizeof(h), "%02x", i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    out += h;
  }
  return out;
}

// The string() wrapper makes xmllint print the element's text instead of its markup. An element
// that is not there gives an empty string, not a failed run, so compare the result with a value.
std::string xpath(const fs::path& file, const std::string& expr) {
  auto r = zeph::test::run({"xmllint", "--xpath", "string(" + expr + ")", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // xmllint ends its output with a newline that is not part of the value.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(RecordingStoreFormat, IndexAndMetaOfAKnownRecording) {
  TempDir dir;
  // The recording number is also the start time: 1500000000 is 0x59682f00, which appears below
  // both in decimal in the file names and in hex in RecordStartTime.
  SdRecordStartInfo info = startInfo(1500000000, 0x0400);
  info.title = text("hello");
  info.programName = text("News 7");
  info.stationName = text("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");  // "テスト" in UTF-8
  info.digitalNumber = 0x123;
  info.branchNumber = 12;  // two digits survive whole
  info.broadcastType = 1;
  {
    // The inner scope destroys the writer before the files are compared, so the checks below see
    // their final state.
    LocalContentsCreater writer;
    ASSERT_TRUE(writer.Init(dir.path().c_str(), dir.path().string().size(), &info));
    char url[64];
    size_t length = 0;
    ASSERT_EQ(writer.getUrl(url, sizeof(url), &length), 0);
    // The URL is "/" and the index file's name, 18 characters here. The reported length leaves out
    // the NUL, so 19 bytes is the smallest buffer that works.
    EXPECT_EQ(std::string(url, length), "/rec1500000000.xml");
    EXPECT_EQ(writer.getUrl(url, 18, &length), -1);  // no room for the NUL
    EXPECT_EQ(ThumbnailManager::sharedInstance().registeredPath(),
              (dir / "rec1500000000.dat").string());
    SdRecordEndInfo end{1500003600};
    EXPECT_EQ(writer.finishStream(&end), 0);
  }
  // Init registers the .dat path with the thumbnail manager but creates no such file, so only four
  // files are here although the index names five.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"rec1500000000.xml", "rec1500000000.mta",
                                                        "rec1500000000.bin", "rec1500000000.pcr"}));
  // Number formats differ by field: ServiceId, Profile and DigitalNumber are four hex digits,
  // BranchNumber is decimal, and the times are hex padded with spaces to 16 columns. The end time
  // is 3600 s, or 0xe10, after the start: 59682f00 becomes 59683d10.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Content>\n"
      "  <TsFilePath>/rec1500000000.bin</TsFilePath>\n"
      "  <MetaFilePath>/rec1500000000.mta</MetaFilePath>\n"
      "  <DatFilePath>/rec1500000000.dat</DatFilePath>\n"
      "  <ServiceId>0400</ServiceId>\n"
      "  <Profile>1002</Profile>\n"
      "  <TitleName>" +
      hex128("hello") +
      "</TitleName>\n"
      "  <ProgramName>" +
      hex128("News 7") +
      "</ProgramName>\n"
      "  <StationName>" +
      hex128("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88") +
      "</StationName>\n"
      "  <RecordStartTime>        59682f00</RecordStartTime>\n"
      "  <DigitalNumber>0123</DigitalNumber>\n"
      "  <BranchNumber>12</BranchNumber>\n"
      "  <BroadcastType>1</BroadcastType>\n"
      "  <RecordEndTime>        59683d10</RecordEndTime>\n"
      "</Content>\n";
  EXPECT_EQ(read_text(dir / "rec1500000000.xml"), expected);
  // The 5-byte title: 10 hex characters, then zeros to the full 256.
  const std::string title = xpath(dir / "rec1500000000.xml", "/Content/TitleName");
  EXPECT_EQ(title, "68656c6c6f" + std::string(246, '0'));

  // A new recording starts unprotected, unplayed and with resume position 0, written as eight hex
  // digits. The title is stored here as well as in the index, and loadMetaFile fills the title
  // from this copy.
  const std::string meta =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Content>\n"
      "  <TitleName>" +
      hex128("hello") +
      "</TitleName>\n"
      "  <WriteProtect>0</WriteProtect>\n"
      "  <ResumePosition>00000000</ResumePosition>\n"
      "  <IsPlayedFlag>0</IsPlayedFlag>\n"
      "</Content>\n";
  EXPECT_EQ(read_text(dir / "rec1500000000.mta"), meta);

  // And back through the reader.
  LocalContentsParser parser;
  SdProgramInfo back{};
  const std::string index = (dir / "rec1500000000.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), &back));
  EXPECT_EQ(parser.getServiceId(), 0x0400);
  EXPECT_EQ(parser.getProfile(), 0x1002);
  EXPECT_STREQ(back.title.text, "hello");
  // The zero padding of the 128-byte field is not counted in the length read back.
  EXPECT_EQ(back.title.length, 5u);
  EXPECT_EQ(back.title.type, 129u);
  EXPECT_STREQ(back.stationName.text, "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
  EXPECT_EQ(back.startTime, 1500000000u);
  EXPECT_EQ(back.endTime, 1500003600u);
  EXPECT_EQ(back.digitalNumber, 0x123);
  EXPECT_EQ(back.branchNumber, 12);
  EXPECT_EQ(back.broadcastType, 1);
  EXPECT_EQ(back.writeProtect, 0);
}

// Key 255 replaces the given profile 3 with 1001. In the other two cases the written value equals
// the given profile as four hex digits: 4098 is 0x1002, and 3 gives 0003.
TEST(RecordingStoreFormat, ProfileFollowsTheRemoteControlKey) {
  struct Case {
    uint16_t key;
    uint32_t profile;
    const char* written;
  };
  for (const Case& c : {Case{255, 3, "1001"}, Case{1, 4098, "1002"}, Case{254, 3, "0003"}}) {
    // A fresh folder for each case, because each one records under number 77 and Init refuses a
    // number that already has files.
    TempDir dir;
    SdRecordStartInfo info = startInfo(77);
    info.remoteControlKeyId = c.key;
    info.profile = c.profile;
    LocalContentsCreater writer;
    ASSERT_TRUE(writer.Init(dir.path().c_str(), dir.path().string().size(), &info));
    EXPECT_EQ(xpath(dir / "rec77.xml", "/Content/Profile"), c.written) << c.key;
  }
}

TEST(RecordingStoreFormat, InitNeverOverwritesAnExistingRecording) {
  // Any one of the five files is enough to block the number, even a lone .dat, which Init itself
  // does not create.
  for (const char* ext : {".xml", ".mta", ".dat", ".bin", ".pcr"}) {
    TempDir dir;
    const fs::path existing = dir / (std::string("rec42") + ext);
    zeph::test::write_file(existing, "keep", 4);
    // The manager is shared by the whole process and may still hold a path from an earlier test.
    // Clearing it lets the check below show that a refused Init registers nothing.
    ThumbnailManager::sharedInstance().setRecInfo("", 0);
    SdRecordStartInfo info = startInfo(42);
    LocalContentsCreater writer;
    EXPECT_FALSE(writer.Init(dir.path().c_str(), dir.path().string().size(), &info)) << ext;
    // The refusal must come without leaving any sibling file behind, whichever of the five was in
    // the way.
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{existing.filename().string()}) << ext;
    EXPECT_EQ(read_text(existing), "keep");
    EXPECT_EQ(ThumbnailManager::sharedInstance().registeredPath(), "") << ext;
    uint64_t pcr = 0;
    // After a failed Init the writer has no recording, so both feeding and finishing it report -1.
    EXPECT_EQ(writer.setRawStream(reinterpret_cast<const uint8_t*>("x"), 1, &pcr), -1);
    SdRecordEndInfo end{1};
    EXPECT_EQ(writer.finishStream(&end), -1);
  }
  // A dangling link counts as existing too.
  TempDir dir;
  // An existence check that follows links would report this name as free, and a plain create would
  // then make the file the link points to. The last check shows that no such target appeared.
  fs::create_symlink(dir / "nowhere", dir / "rec43.bin");
  SdRecordStartInfo info = startInfo(43);
  LocalContentsCreater writer;
  EXPECT_FALSE(writer.Init(dir.path().c_str(), dir.path().string().size(), &info));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(RecordingStoreFormat, InitFailsCleanlyInAFolderItCannotWrite) {
  TempDir dir;
  SdRecordStartInfo info = startInfo(5);
  LocalContentsCreater writer;
  // Two missing levels: Init does not create the folder it is given.
  const std::string missing = (dir / "no" / "such").string();
  EXPECT_FALSE(writer.Init(missing.c_str(), missing.size(), &info));
  EXPECT_FALSE(writer.Init(nullptr, 4, &info));
  EXPECT_FALSE(writer.Init(dir.path().c_str(), 0, &info));
  EXPECT_FALSE(writer.Init(dir.path().c_str(), dir.path().string().size(), nullptr));
  // Covers all four refusals at once: neither files nor the missing folders were made.
  EXPECT_TRUE(listing(dir.path()).empty());
  char url[64];
  size_t length = 0;
  EXPECT_EQ(writer.getUrl(url, sizeof(url), &length), -1);
}

TEST(RecordingStoreFormat, HexTextConversions) {
  char out[16];
  size_t length = 0;
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  // Three bytes need six digits and a NUL, so room for 7 is just enough and 6 is refused. The
  // length counts the digits only.
  EXPECT_EQ(LocalContentsCommon::convertBinaryToString(bytes, 3, out, &length, 7), 0);
  EXPECT_STREQ(out, "00ab7f");
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(LocalContentsCommon::convertBinaryToString(bytes, 3, out, &length, 6), -1);
  EXPECT_EQ(LocalContentsCommon::convertBinaryToString(bytes, 0, out, &length, 16), -1);
  EXPECT_EQ(LocalContentsCommon::convertBinaryToString(nullptr, 3, out, &length, 16), -1);

  struct Case {
    const char* text;
    size_t textLength;
    size_t room;
    std::vector<uint8_t> bytes;
  };
  // Decoding stops at the first pair it cannot use and still returns 0, with the count telling how
  // many bytes were decoded. "00zz7f" therefore gives one byte and does not pick up again at 7f. A
  // leading 0x is skipped but counts towards the text length.
  for (const Case& c :
       {Case{"00ab7f", 6, 8, {0x00, 0xAB, 0x7F}}, Case{"0x00AB", 6, 8, {0x00, 0xAB}},
        Case{"00ab7f", 4, 8, {0x00, 0xAB}},  // length used up
        Case{"00ab7f", 6, 2, {0x00, 0xAB}},  // room full
        Case{"00ab7", 5, 8, {0x00, 0xAB}},   // odd tail
        Case{"00zz7f", 6, 8, {0x00}},        // not hex
        Case{"", 0, 8, {}}}) {
    uint8_t got[8] = {};
    // Starts at a wrong value so that the empty text proves the count is set to 0 and not just
    // left alone.
    size_t count = 99;
    ASSERT_EQ(LocalContentsCommon::convertStringToBinary(c.text, c.textLength, got, &count, c.room),
              0)
        << c.text;
    EXPECT_EQ(std::vector<uint8_t>(got, got + count), c.bytes) << c.text;
  }
  uint8_t got[4];
  size_t count = 0;
  // No room at all is an error, whereas empty text above is a success with no bytes.
  EXPECT_EQ(LocalContentsCommon::convertStringToBinary("00", 2, got, &count, 0), -1);
  EXPECT_EQ(LocalContentsCommon::convertStringToBinary(nullptr, 2, got, &count, 4), -1);
}

TEST(RecordingStoreFormat, PathsAndNodeHelpers) {
  std::string out = "unchanged";
  // A path that does not end in .xml leaves the output string as it was, so a caller has to tell
  // that case apart itself.
  LocalContentsCommon::makeLocalContentTsFullFileName("/a/b/rec1.txt", "/rec1.bin", &out);
  EXPECT_EQ(out, "unchanged");
  // The part from the last slash on is replaced by the given name, which brings its own slash. The
  // same holds for the relative path below.
  LocalContentsCommon::makeLocalContentTsFullFileName("/a/b/rec1.xml", "/rec1.bin", &out);
  EXPECT_EQ(out, "/a/b/rec1.bin");
  LocalContentsCommon::makeLocalContentTsFullFileName("a/rec1.xml", "/rec1.bin", &out);
  EXPECT_EQ(out, "a/rec1.bin");
  LocalContentsCommon::makeLocalContentXmlFullFileName("/rec", "/rec9.xml", &out);
  EXPECT_EQ(out, "/rec/rec9.xml");

  recstore::XmlDocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Content"));
  // From here the document owns the root and the nodes added under it, so the raw node pointers
  // are valid only as long as doc lives.
  xmlDocSetRootElement(doc.get(), root);
  xmlNode* a = LocalContentsCommon::addNode(root, "A", "abcdef", "k", "v");
  LocalContentsCommon::addNode(root, "B", nullptr);
  EXPECT_EQ(LocalContentsCommon::childrenNodeWithOutOnlyText(root), a);
  EXPECT_TRUE(LocalContentsCommon::isNodeNameIs(a, "A"));
  // Names are compared whole; a node name that is just a prefix of the one asked for does not
  // match.
  EXPECT_FALSE(LocalContentsCommon::isNodeNameIs(a, "AB"));
  EXPECT_TRUE(LocalContentsCommon::isNodeNameIs(a->properties, "k"));
  // The copy stops one short of the size, leaving room for the NUL.
  char buf[8];
  // The filler shows where writing stops: with size 4, "abc" and its NUL take bytes 0 to 3, and
  // byte 4 must still be '#'.
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(LocalContentsCommon::getContent(a, buf, 4), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(LocalContentsCommon::getContent(a->properties, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "v");
  xmlNode* b = LocalContentsCommon::nextNodeWithOutOnlyText(a);
  ASSERT_NE(b, nullptr);
  // B was added with null content, which reads as a failure and not as an empty string.
  EXPECT_EQ(LocalContentsCommon::getContent(b, buf, sizeof(buf)), -1);
  EXPECT_EQ(LocalContentsCommon::nextNodeWithOutOnlyText(b), nullptr);
}

TEST(RecordingStoreFormat, MetaFileReadsWhatItCanAndKeepsOrder) {
  TempDir dir;
  struct Case {
    const char* body;
    uint8_t protect, played;
    uint32_t resume;
    const char* title;
  };
  // Elements are matched in a fixed order. One that is absent is skipped and reading goes on with
  // the next, but an element of another name holds up everything behind it. The load returns 0
  // either way. Resume positions are hex, so 00000010 is 16, and a played flag of 3 reads as 1.
  for (const Case& c : {
           Case{"<TitleName>6869</TitleName><WriteProtect>1</WriteProtect>"
                "<ResumePosition>0000abcd</ResumePosition><IsPlayedFlag>1</IsPlayedFlag>",
                1, 1, 0xabcd, "hi"},
           // A missing element leaves only its field unread.
           Case{"<TitleName>6869</TitleName><ResumePosition>00000010</ResumePosition>"
                "<IsPlayedFlag>3</IsPlayedFlag>",
                0, 1, 16, "hi"},
           // An unknown element is never passed over.
           Case{"<Other/><TitleName>6869</TitleName><WriteProtect>1</WriteProtect>", 0, 0, 0, ""},
       }) {
    const fs::path meta = dir / "rec1.mta";
    const std::string xml = std::string("<?xml version=\"1.0\"?><Content>") + c.body + "</Content>";
    zeph::test::write_file(meta, xml.data(), xml.size());
    // Zeroed first, so a field that was not read shows as 0 or an empty title in the checks.
    SdProgramInfo info{};
    ASSERT_EQ(LocalContentsCommon::loadMetaFile(meta.c_str(), &info), 0) << c.body;
    EXPECT_EQ(info.writeProtect, c.protect) << c.body;
    EXPECT_EQ(info.isPlayed, c.played) << c.body;
    EXPECT_EQ(info.resumePosMsec, c.resume) << c.body;
    EXPECT_STREQ(info.title.text, c.title) << c.body;
  }
  EXPECT_EQ(LocalContentsCommon::loadMetaFile((dir / "none.mta").c_str(), nullptr), -1);
  // The root element is never closed, so this is not well-formed XML and the load fails, unlike
  // the well-formed but incomplete bodies above.
  zeph::test::write_file(dir / "bad.mta", "<Content>", 9);
  EXPECT_EQ(LocalContentsCommon::loadMetaFile((dir / "bad.mta").c_str(), nullptr), -1);
  EXPECT_EQ(LocalContentsCommon::loadMetaFile(nullptr, nullptr), -1);
  SdProgramInfo info{};
  // Saving does not create a missing folder.
  EXPECT_EQ(LocalContentsCommon::saveMetaFile((dir / "no" / "x.mta").c_str(), &info), -1);
}

}  // namespace
