// Recorded programmes and their library on a fake receiver: the entry mapping, the change
// detection and its posts, which lists are read, deletions and edits with their retries, the
// recorder's state followed onto the main executor; the text record against python3's UTF-8
// codec, the month groups against python3's zoneinfo, the filter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "FileContent.h"
#include "FileContentLibrary.h"
#include "fake_receiver.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using fake::entry;
using fake::FakeReceiver;
using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;

// Prefers the system's interpreter by its full path and otherwise leaves the search to PATH.
std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Every post of the library's names, in order, with the posting thread.
struct Posts {
  // Subscribes one observer per name, all writing into the same list, so the order of posts with
  // different names is kept.
  explicit Posts(foundation::NotificationCenter& center) {
    for (const char* name :
         {FileContentLibraryChanged, FileContentAddedNotification,
          FileContentAddedForRecordingNotification, FileContentUpdatedNotification,
          FileContentDeletedNotification, MediaContentListUpdatedNotification}) {
      tokens.push_back(center.addObserver(name, [this](const Notification& n) {
        // Posts arrive on the thread that makes them, which in some tests is not the test's own,
        // so list and threads are filled together under the lock and stay parallel.
        std::lock_guard lock(m);
        list.push_back(n);
        threads.push_back(std::this_thread::get_id());
      }));
    }
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.name);
    return out;
  }
  // The programme indexes of a post's "contentArray".
  static std::vector<int64_t> indexes(const Notification& n) {
    // Throws if the post has no content array, so it suits the added, updated and deleted posts
    // but not FileContentLibraryChanged.
    std::vector<int64_t> out;
    for (const auto& v : *n.userInfo.at(kContentArrayKey).asArray())
      out.push_back(fileContentFromValue(v)->programIndex());
    return out;
  }
  // Called before the step under test, so the names checked afterwards are that step's alone.
  void clear() {
    std::lock_guard lock(m);
    list.clear();
    threads.clear();
  }
  std::mutex m;
  std::vector<Notification> list;
  std::vector<std::thread::id> threads;
  std::vector<foundation::ObserverToken> tokens;
};

// Each test gets its own notification centre and fake receiver, so posts and remembered edits do
// not leak from one test to another.
class Library : public ::testing::Test {
 protected:
  // The factory reads the list at once, so a test sets the receiver's lists before calling this
  // and finds the first posts already recorded.
  std::shared_ptr<FileContentLibrary> make(FileContentLibrary::RecorderSource source = {}) {
    return FileContentLibrary::initWithReceiverControl(directReceiverAccess(&receiver_),
                                                       std::move(source), &center_);
  }
  // Declared before posts_, which subscribes to it while being constructed, and so also destroyed
  // after the tokens in posts_.
  foundation::NotificationCenter center_;
  Posts posts_{center_};
  FakeReceiver receiver_;
};

TEST(FileContentRecord, MapsEveryFieldOfTheEntry) {
  RDefs_SdProgramInfo e = entry(77, 1234567, "Title", 1700000000);
  e.watched = 1;
  // Milliseconds in the entry become seconds in the content: 61500 gives 61.5, and the 2001 below
  // gives 2.001.
  e.durationMsec = 61500;
  e.resumeMsec = 2001;
  std::strcpy(e.programName.text, "\xE7\x95\xAA\xE7\xB5\x84");
  // The length counts bytes, not characters: the name is written as six bytes.
  e.programName.length = 6;
  std::strcpy(e.serviceName.text, "Svc");
  e.serviceName.length = 3;
  e.recordEndTime = 1700000300;
  e.profile = 4098;
  // A value other than 1, to show that a non-zero lock counts as protected.
  e.locked = 2;
  e.digitalNumber = 11;
  e.branchNumber = 1;
  e.broadcastType = 1;
  std::memset(e.path, 'p', sizeof e.path);  // no NUL: the whole field
  auto c = FileContent::initWithSdProgramInfo(&e);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->programIndex(), 77);
  EXPECT_TRUE(c->isWatched());
  EXPECT_DOUBLE_EQ(c->duration(), 61.5);
  EXPECT_DOUBLE_EQ(c->resumeTime(), 2.001);
  EXPECT_EQ(c->title(), "Title");
  EXPECT_EQ(c->programName(), "\xE7\x95\xAA\xE7\xB5\x84");
  EXPECT_EQ(c->serviceName(), "Svc");
  EXPECT_EQ(c->recordStartTime(), 1700000000.0);
  EXPECT_EQ(c->recordEndTime(), 1700000300.0);
  EXPECT_EQ(c->fileSize(), 1234567u);
  EXPECT_EQ(c->profile(), 4098);
  EXPECT_TRUE(c->isLocked());
  EXPECT_EQ(c->path(), std::string(4096, 'p'));
  EXPECT_EQ(c->digitalNumber(), 11);
  EXPECT_EQ(c->branchNumber(), 1);
  EXPECT_EQ(c->broadcastType(), 1);
  EXPECT_FALSE(FileContent::initWithSdProgramInfo(nullptr));
  // The byte FF cannot occur in UTF-8, so the content has no path at all instead of one cut before
  // the bad byte.
  e.path[5] = '\xFF';
  EXPECT_FALSE(FileContent::initWithSdProgramInfo(&e)->path());

  // Copies: equal by index and size; the copy edits only itself.
  auto copy = c->mutableCopy();
  copy->setTitle("New");
  copy->setLocked(false);
  EXPECT_TRUE(copy->isEqual(*c));
  EXPECT_EQ(c->title(), "Title");
  EXPECT_EQ(copy->profile(), 4098);
  // The hash is the programme index, which agrees with equality: equal contents have the same
  // index.
  EXPECT_EQ(copy->hash(), 77u);
  // Same index with another size is another recording, as when an index is used again.
  e.fileSize = 1;
  EXPECT_FALSE(FileContent::initWithSdProgramInfo(&e)->isEqual(*c));
  // The value hands back the very same object, not an equal copy; a value that holds a number
  // gives null.
  EXPECT_EQ(fileContentFromValue(fileContentValue(c)), c);
  EXPECT_FALSE(fileContentFromValue(Value(1)));
}

// Each row changes the second of three recordings one way and says what the reload reports.
TEST_F(Library, ReportsAddedChangedAndVanishedRecordings) {
  // With no list before, the first read reports all three recordings as added, in the receiver's
  // order.
  receiver_.setList(0, {entry(1, 100), entry(2, 200, "B"), entry(3, 300)});
  auto library = make();
  ASSERT_TRUE(library);
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{FileContentLibraryChanged, FileContentAddedNotification}));
  EXPECT_EQ(Posts::indexes(posts_.list[1]), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(posts_.list[1].userInfo.at(kRecordingKey), Value(false));
  EXPECT_EQ(posts_.list[1].object, library->notificationObject());

  // The last two rows change fields the reload does not compare, so they expect the general post
  // and no update.
  struct Case {
    const char* what;
    std::function<void(RDefs_SdProgramInfo&)> change;
    bool changed;
  } cases[] = {
      {"watched", [](auto& e) { e.watched = 1; }, true},
      {"locked", [](auto& e) { e.locked = 1; }, true},
      {"duration", [](auto& e) { e.durationMsec = 5000; }, true},
      {"resume", [](auto& e) { e.resumeMsec = 1000; }, true},
      {"size", [](auto& e) { e.fileSize = 201; }, true},
      {"title only", [](auto& e) { std::strcpy(e.title.text, "Other"), e.title.length = 5; },
       false},
      {"path only", [](auto& e) { std::strcpy(e.path, "/else"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = std::vector{entry(1, 100), entry(2, 200, "B"), entry(3, 300)};
    receiver_.setList(0, list);
    // Puts the unchanged list back first and discards its posts, so the previous row's change does
    // not count in this one.
    library->reloadFileContents(false);
    posts_.clear();
    c.change(list[1]);
    receiver_.setList(0, list);
    library->reloadFileContents(false);
    if (c.changed) {
      ASSERT_EQ(posts_.names(), (std::vector<std::string>{FileContentLibraryChanged,
                                                          FileContentUpdatedNotification}));
      // Names the second recording alone: the other two are the same in both lists.
      EXPECT_EQ(Posts::indexes(posts_.list[1]), std::vector<int64_t>{2});
    } else {
      EXPECT_EQ(posts_.names(), std::vector<std::string>{FileContentLibraryChanged});
    }
  }

  // A recording that went is reported once; one that came while recording twice.
  receiver_.setList(0, {entry(1, 100), entry(3, 300)});
  posts_.clear();
  library->reloadFileContents(false);
  // The second reload compares the shortened list with itself, so only the general post follows;
  // the deletion is not announced again.
  library->reloadFileContents(false);
  ASSERT_EQ(posts_.names(),
            (std::vector<std::string>{FileContentLibraryChanged, FileContentDeletedNotification,
                                      FileContentLibraryChanged}));
  EXPECT_EQ(Posts::indexes(posts_.list[1]), std::vector<int64_t>{2});
  // Against the last list, 4 and 5 are new, 3 grew from 300 to 301 and 1 is unchanged, so one
  // reload has both added and changed recordings to report.
  receiver_.setList(0, {entry(1, 100), entry(3, 301), entry(4, 400), entry(5, 500)});
  posts_.clear();
  // The flag brings the extra recording post, with the same contents as the added post, between
  // the added and the updated one.
  library->reloadFileContents(true);
  ASSERT_EQ(posts_.names(),
            (std::vector<std::string>{FileContentLibraryChanged, FileContentAddedNotification,
                                      FileContentAddedForRecordingNotification,
                                      FileContentUpdatedNotification}));
  EXPECT_EQ(Posts::indexes(posts_.list[2]), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(posts_.list[2].userInfo.at(kRecordingKey), Value(true));
  EXPECT_EQ(Posts::indexes(posts_.list[3]), std::vector<int64_t>{3});
  EXPECT_EQ(library->fileContentWithProgramIndex(4)->fileSize(), 400u);
  EXPECT_FALSE(library->fileContentWithProgramIndex(2));

  // Without the announcing: the list only.
  receiver_.setList(0, {entry(9, 9)});
  posts_.clear();
  // Recordings 1, 3, 4 and 5 give way to 9 here, a change that reloadFileContents would have
  // announced.
  library->updateAllFileContents();
  EXPECT_TRUE(posts_.names().empty());
  EXPECT_EQ(library->allFileContents()->size(), 1u);
}

TEST_F(Library, ReadsTheFullSegmentListOnlyWhenTheOneSegmentListFails) {
  // An empty one-segment list is an answer.
  receiver_.setList(1, {entry(7, 7)});
  // Only the full-segment list has a recording, but the one-segment request succeeds with none, so
  // the library stays empty and the other list is not asked.
  auto library = make();
  EXPECT_EQ(receiver_.listRequests[0], 1);
  EXPECT_EQ(receiver_.listRequests[1], 0);
  ASSERT_TRUE(library->allFileContents());
  EXPECT_TRUE(library->allFileContents()->empty());
  // The general post goes out after each successful read, even with nothing in the list.
  EXPECT_EQ(posts_.names(), std::vector<std::string>{FileContentLibraryChanged});

  // With the one-segment request failing, the same reload goes on to the full-segment list and
  // finds recording 7.
  receiver_.listResult[0] = 0x80000003;
  library->reloadFileContents(false);
  EXPECT_EQ(receiver_.listRequests[1], 1);
  ASSERT_EQ(library->allFileContents()->size(), 1u);
  EXPECT_EQ(library->allFileContents()->at(0)->programIndex(), 7);

  // Neither: no list, nothing posted.
  receiver_.listResult[1] = 0x80000003;
  // Both requests fail from here on: the library drops the list it had, so looking up 7 finds
  // nothing.
  posts_.clear();
  library->reloadFileContents(false);
  EXPECT_FALSE(library->allFileContents());
  EXPECT_FALSE(library->fileContentWithProgramIndex(7));
  EXPECT_TRUE(posts_.names().empty());
  // The next list read counts from none.
  receiver_.listResult[0] = 0;
  receiver_.setList(0, {entry(7, 7)});
  // Recording 7 was known before the failure but is announced as added again, because the failed
  // read left no list to compare with.
  library->reloadFileContents(false);
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{FileContentLibraryChanged, FileContentAddedNotification}));

  FileContentArray into;
  receiver_.listResult[1] = 0x80000002;
  // The receiver's own code is passed through unchanged, and the caller's array is not touched.
  EXPECT_EQ(library->reloadFsFileContents(into), 0x80000002u);
  EXPECT_TRUE(into.empty());
  // Stands for a library without a receiver: the factory returns null before it reads or posts.
  EXPECT_FALSE(FileContentLibrary::initWithReceiverControl(nullptr));
}

// A recorder stand-in: its state and the index of its recording.
struct FakeRecorder : RecordingSource {
  foundation::Observable<bool> state{false};
  std::optional<int64_t> index;
  foundation::Observable<bool>& recordingState() override { return state; }
  std::optional<int64_t> recordingProgramIndex() const override { return index; }
};

TEST_F(Library, DeletesAndEditsWithTheirRetries) {
  receiver_.setList(0, {entry(1, 10, "one"), entry(2, 20), entry(3, 30), entry(4, 40)});
  auto recorder = std::make_shared<FakeRecorder>();
  auto library = make([recorder] { return recorder; });
  // A copy of the array, so the contents taken here stay usable while the reloads below replace
  // the library's list.
  auto list = *library->allFileContents();

  // Nothing given: YES, no request.
  EXPECT_TRUE(library->removeFileContent(nullptr));
  // Returns before the loop, so unlike a refused deletion it does not lead to a reload either.
  EXPECT_TRUE(library->removeFileContents({}));
  EXPECT_TRUE(library->commitEditingForFileContent(nullptr));
  EXPECT_TRUE(receiver_.editsCopy().empty());

  // Only in the full-segment list: the second request deletes it.
  receiver_.editAnswer = [](const FakeReceiver::Edit& e) -> uint32_t {
    // Answers by index and device: recording 2 is refused for device 0 and accepted for device 1,
    // so its deletion takes two requests.
    if (e.programIndex == 2 && e.device == 0) return 0x80000001;
    if (e.programIndex == 3) return 0x80000001;  // neither list has it
    return 0;
  };
  posts_.clear();
  // Position 1 of the list is recording 2. The first refusal does not make the call fail, since
  // the second request succeeds.
  EXPECT_TRUE(library->removeFileContent(list[1]));
  auto edits = receiver_.editsCopy();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].operation, 1u);
  EXPECT_EQ(edits[0].device, 0u);
  EXPECT_EQ(edits[1].device, 1u);
  // The reload shows what the store holds.
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{FileContentLibraryChanged, FileContentDeletedNotification}));
  // Recording 3 is refused by both lists, which adds two requests to the two before and makes the
  // call answer false.
  EXPECT_FALSE(library->removeFileContent(list[2]));
  EXPECT_EQ(receiver_.editsCopy().size(), 4u);

  // Protected: refused (NO, no request, nothing deleted), still reloaded; the others of the
  // call go.
  RDefs_SdProgramInfo locked = entry(5, 50);
  locked.locked = 1;
  // Recording 2 is gone by now; 5 joins as the protected one.
  receiver_.setList(0, {entry(1, 10, "one"), entry(3, 30), entry(4, 40), locked});
  library->reloadFileContents(false);
  posts_.clear();
  EXPECT_FALSE(library->removeFileContent(library->fileContentWithProgramIndex(5)));
  // Still four: the check for protection comes before the first request.
  EXPECT_EQ(receiver_.editsCopy().size(), 4u);
  EXPECT_EQ(posts_.names(), std::vector<std::string>{FileContentLibraryChanged});
  ASSERT_TRUE(library->fileContentWithProgramIndex(5));
  // The protected recording makes the whole call answer false, yet 4 behind it is still deleted,
  // with a single request since device 0 accepts it.
  EXPECT_FALSE(library->removeFileContents(
      {library->fileContentWithProgramIndex(5), library->fileContentWithProgramIndex(4)}));
  edits = receiver_.editsCopy();
  ASSERT_EQ(edits.size(), 5u);
  EXPECT_EQ(edits[4].programIndex, 4u);
  ASSERT_TRUE(library->fileContentWithProgramIndex(5));
  // Puts 4 back, which the accepted deletion had removed from the fake's lists, for the next step.
  receiver_.setList(0, {entry(1, 10, "one"), entry(3, 30), entry(4, 40), locked});
  library->reloadFileContents(false);

  // The recording being written is refused, the others of the call go.
  recorder->index = 4;
  // Recording 4 is unprotected but named by the recorder, so it gets no request; 1 is deleted and
  // brings the total to six.
  EXPECT_FALSE(library->removeFileContents(
      {library->fileContentWithProgramIndex(4), library->fileContentWithProgramIndex(1)}));
  edits = receiver_.editsCopy();
  ASSERT_EQ(edits.size(), 6u);
  EXPECT_EQ(edits[5].programIndex, 1u);
  ASSERT_TRUE(library->fileContentWithProgramIndex(4));
  // Without an index no recording counts as being written, so 4 is an ordinary one again.
  recorder->index.reset();

  // Edits: the title to the one-segment list, else the full-segment one; protection likewise.
  receiver_.setList(0, {entry(3, 30, "three"), entry(4, 40, "four")});
  library->reloadFileContents(false);
  receiver_.editAnswer = [](const FakeReceiver::Edit& e) -> uint32_t {
    return e.programIndex == 4 && e.device == 0 ? 0x80000001 : 0;
  };
  // The edits so far stay in the fake, so the checks below count from here.
  const size_t before = receiver_.editsCopy().size();
  auto three = library->fileContentWithProgramIndex(3)->mutableCopy();
  // Longer than the text record takes: 127 of the 200 bytes reach the receiver, and the edit still
  // succeeds.
  three->setTitle(std::string(200, 'x'));
  auto four = library->fileContentWithProgramIndex(4)->mutableCopy();
  four->setLocked(true);
  auto same = library->fileContentWithProgramIndex(4)->mutableCopy();  // nothing changed
  EXPECT_TRUE(library->commitEditingForFileContents({three, four, same}));
  edits = receiver_.editsCopy();
  // One title edit for 3, two protection edits for 4 because device 0 refuses the first, and none
  // for the unchanged copy.
  ASSERT_EQ(edits.size(), before + 3);
  EXPECT_EQ(edits[before].operation, 0u);
  EXPECT_EQ(edits[before].title, std::string(127, 'x'));
  EXPECT_EQ(edits[before].protect, 0u);
  EXPECT_EQ(edits[before + 1].operation, 2u);
  EXPECT_EQ(edits[before + 1].device, 0u);
  EXPECT_EQ(edits[before + 2].operation, 2u);
  EXPECT_EQ(edits[before + 2].device, 1u);
  // The protection edit carries the recording's current title along with the new protection.
  EXPECT_EQ(edits[before + 2].title, "four");
  EXPECT_EQ(edits[before + 2].protect, 1u);

  // A copy of a recording whose size changed since, or that went: NO for it, others go.
  auto stale = library->fileContentWithProgramIndex(3)->mutableCopy();
  stale->setTitle("late");
  receiver_.setList(0, {entry(3, 31, "three"), entry(4, 40, "four")});
  library->reloadFileContents(false);
  auto fine = library->fileContentWithProgramIndex(4)->mutableCopy();
  fine->setTitle("FOUR");
  // Without an answer function the fake accepts each edit with 0.
  receiver_.editAnswer = {};
  EXPECT_FALSE(library->commitEditingForFileContents({stale, fine}));
  edits = receiver_.editsCopy();
  // One more request than before, the title of 4; the stale copy ahead of it does not stop the
  // loop.
  ASSERT_EQ(edits.size(), before + 4);
  EXPECT_EQ(edits.back().programIndex, 4u);
  EXPECT_EQ(edits.back().title, "FOUR");
  // Both lists refusing a title edit: NO.
  receiver_.editAnswer = [](const FakeReceiver::Edit&) -> uint32_t { return 0x80000001; };
  // The same copy still differs from the listed recording, because the fake accepts title edits
  // without changing its lists, so the edit is sent again and now refused twice.
  EXPECT_FALSE(library->commitEditingForFileContent(fine));
}

TEST_F(Library, FollowsTheCurrentRecordersStateOntoTheMainExecutor) {
  // Holds queued tasks until runPending is called, so the test can look between the recorder's
  // change and the reload.
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  auto recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<RecordingSource> current = recorder;
  // Needed because the library asks for the current recorder on the thread that changes the state,
  // which is not always the test's.
  std::mutex m;
  auto library = make([&] {
    std::lock_guard lock(m);
    return current;
  });
  library->setUp();
  posts_.clear();

  receiver_.setList(0, {entry(8, 80)});
  std::thread other([&] { recorder->state.set(true); });
  // Read before join, after which the thread object no longer has an identifier.
  const auto otherId = other.get_id();
  other.join();
  // The recorder's change gives just this post at first; the new list, with recording 8, is not
  // read until the executor runs.
  ASSERT_EQ(posts_.names(), std::vector<std::string>{MediaContentListUpdatedNotification});
  EXPECT_EQ(posts_.threads[0], otherId);
  EXPECT_EQ(posts_.list[0].userInfo.at(kMediaRecordingKey), Value(true));
  // The post comes from no particular object, unlike the library's other posts, which carry the
  // library itself.
  EXPECT_TRUE(posts_.list[0].object.isNull());
  // One reload is waiting. Its recording flag was fixed when it was queued, which is why the posts
  // below include the one for recording.
  EXPECT_EQ(main.readyCount(), 1u);
  main.runPending();
  EXPECT_EQ(posts_.names(),
            (std::vector<std::string>{MediaContentListUpdatedNotification,
                                      FileContentLibraryChanged, FileContentAddedNotification,
                                      FileContentAddedForRecordingNotification}));

  // A recorder that is no longer the bridge's current one is not followed.
  {
    std::lock_guard lock(m);
    // Another recorder takes over without a new setUp: the library still observes the old one but
    // compares it with the current one on each call.
    current = std::make_shared<FakeRecorder>();
  }
  posts_.clear();
  recorder->state.set(false);
  EXPECT_TRUE(posts_.names().empty());
  {
    std::lock_guard lock(m);
    current = recorder;
  }
  library->tearDown();
  recorder->state.set(false);
  EXPECT_TRUE(posts_.names().empty());
  // The queued reload holds the library weakly.
  library->setUp();
  recorder->state.set(true);
  // Drops the last strong reference while a reload is still queued.
  library.reset();
  // The task still runs and is counted, but finds the library gone and does nothing.
  EXPECT_EQ(main.runPending(), 1u);
}

TEST_F(Library, ReloadsAndReadsFromSeveralThreads) {
  receiver_.setList(0, {entry(1, 1), entry(2, 2)});
  auto library = make();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      auto list = library->allFileContents();
      // Both lists the writers switch between have two or three entries, so another size, or no
      // list, would mean the reader saw an unfinished swap.
      if (!list || (list->size() != 2 && list->size() != 3)) ++bad;
      (void)library->fileContentWithProgramIndex(3);
    }
  });
  std::vector<std::thread> reloaders;
  for (int t = 0; t < 2; ++t) {
    reloaders.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The two threads start in opposite phases, so recording 3 keeps coming and going
        // whichever of them runs first.
        receiver_.setList(0, (i + t) % 2 ? std::vector{entry(1, 1), entry(2, 2), entry(3, 3)}
                                         : std::vector{entry(1, 1), entry(2, 2)});
        library->reloadFileContents(false);
      }
    });
  }
  for (auto& t : reloaders) t.join();
  // Set after the writers are done, so the reader runs during all of their reloads.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // Each reload compared with the one before it: added and vanished alternate, never twice.
  int net = 0;
  // The list can be read without its lock here, as the threads that posted have been joined.
  for (const auto& n : posts_.list) {
    if (n.name == FileContentAddedNotification) net += static_cast<int>(Posts::indexes(n).size());
    if (n.name == FileContentDeletedNotification) net -= static_cast<int>(Posts::indexes(n).size());
  }
  // The first read counts 2, each arrival of recording 3 adds 1 and each departure takes 1 away,
  // so the sum must be the final size. Two reloads comparing with the same old list would report a
  // change twice and break it.
  EXPECT_EQ(net, static_cast<int>(library->allFileContents()->size()));
}

// ---- the text record

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, so a byte from 80 up shifts to a digit between 8 and 15 and not to a
  // negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(SdExtInfo, WritesAndReadsAsPythonsCodecCutsAndDecodes) {
  ZEPH_REQUIRE_TOOL("python3");
  const std::string a = "\xE3\x81\x82";          // a 3-byte character
  const std::string emoji = "\xF0\x9F\x93\xBA";  // 4 bytes
  // Lengths around the limit of 127 bytes. 126 bytes and a three-byte character are cut to 126,
  // 124 and a four-byte one to 124, while 70 one-byte characters leave 57 bytes, room for exactly
  // 19 characters of three.
  const std::vector<std::string> writes = {
      "",
      std::string(127, 'a'),
      std::string(128, 'a'),
      std::string(200, 'a'),
      std::string(126, 'a') + a,  // cut inside the character
      std::string(125, 'a') + a,  // ends on the 127th byte
      std::string(124, 'a') + emoji,
      std::string(40, 'a') + std::string(30, ' ') + a + a + a + a + a + a + a + a + a + a + a + a +
          a + a + a + a + a + a + a + a + emoji,
  };
  // python3: the UTF-8 bytes cut to 127 and a partial last character dropped.
  std::ostringstream script;
  script << "import sys\nfor h in sys.argv[1:]:\n"
            "  b = bytes.fromhex(h)[:127]\n"
            "  print(b.decode('utf-8', 'ignore').encode().hex())\n";
  std::vector<std::string> argv = {python(), "-c", script.str()};
  // Passed as hex, so the bytes do not depend on how the command line or its encoding treats them.
  for (const auto& w : writes) argv.push_back(hex(w));
  auto r = test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream expected(r.out);
  for (const auto& w : writes) {
    std::string want;
    std::getline(expected, want);
    RDefs_SdExtInfo info;
    // Filled with a non-zero pattern, so a byte the writer leaves untouched shows up in the check
    // for zeros below.
    std::memset(&info, 0x55, sizeof info);
    getRDefs_SdExtInfo(w, &info);
    SCOPED_TRACE(w.size());
    EXPECT_EQ(info.type, 1u);
    EXPECT_EQ(hex(std::string(info.text, info.length)), want);
    // Two hex digits stand for one byte.
    EXPECT_EQ(info.length * 2, want.size());
    for (size_t i = info.length; i < sizeof info.text; ++i) ASSERT_EQ(info.text[i], 0);
    EXPECT_EQ(NSStringFromSdExtInfo(&info), std::string(info.text, info.length));
  }
  // A null record is accepted and ignored; the test passes by getting past this call.
  getRDefs_SdExtInfo("x", nullptr);
  RDefs_SdExtInfo nul{};
  // The explicit size keeps the NUL inside the string. The text ends there, so two of the five
  // bytes are written.
  getRDefs_SdExtInfo(std::string("ab\0cd", 5), &nul);
  EXPECT_EQ(nul.length, 2u);

  // Reading: `length` bytes (128 above 127) as python3 decodes them, or nothing.
  struct Read {
    std::string bytes;  // the text field's first bytes
    uint32_t length;
  };
  // A length of 200 is read as the whole field of 128 bytes. The rows with FF, with two bytes of a
  // three-byte character and with the overlong form C0 AF are not UTF-8 and give nothing.
  const std::vector<Read> reads = {
      {std::string(128, 'b'), 200},
      {std::string(128, 'b'), 128},
      {std::string(128, 'b'), 127},
      {"abc", 0},
      {"abc", 2},
      {"a\xFF", 2},
      {a, 2},  // a cut character
      {emoji, 4},
      {"a\xC0\xAF", 3},
  };
  std::vector<std::string> args = {
      python(), "-c",
      "import sys\nfor h in sys.argv[1:]:\n  try:\n    print(bytes.fromhex(h).decode('utf-8')"
      ".encode().hex())\n  except UnicodeDecodeError:\n    print('none')\n"};
  for (const auto& rd : reads) {
    // Gives python3 the same bytes the reader should take: lengths up to 127 as they are, larger
    // ones as 128.
    const size_t n = rd.length > 127 ? 128 : rd.length;
    args.push_back(hex(rd.bytes.substr(0, n)));
  }
  r = test::run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream answers(r.out);
  for (const auto& rd : reads) {
    std::string want;
    std::getline(answers, want);
    RDefs_SdExtInfo info{};
    std::memcpy(info.text, rd.bytes.data(), std::min(rd.bytes.size(), sizeof info.text));
    info.length = rd.length;
    info.type = 77;  // not read
    const auto got = NSStringFromSdExtInfo(&info);
    SCOPED_TRACE(hex(rd.bytes) + " length " + std::to_string(rd.length));
    // The word cannot be mistaken for an answer, since it has letters that are not hex digits.
    if (want == "none") {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(hex(*got), want);
    }
  }
  EXPECT_FALSE(NSStringFromSdExtInfo(nullptr));
}

// ---- groups and the filter

TEST(FileContentGroups, MonthsOfJapanTimeNewestFirst) {
  ZEPH_REQUIRE_TOOL("python3");
  // python3's zoneinfo gives the instants of the Japan times.
  auto r = test::run(
      {python(), "-c",
       "from datetime import datetime\nfrom zoneinfo import ZoneInfo\nz = ZoneInfo('Asia/Tokyo')\n"
       "for t in [(2024,1,31,23,30), (2024,2,1,0,30), (2023,12,31,23,59), (2024,1,1,0,0)]:\n"
       "  print(int(datetime(*t, tzinfo=z).timestamp()))\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  // The instants come back in the order of the script's tuples: 31 January, 1 February, 31
  // December and 1 January, Japan time.
  std::vector<uint64_t> t(4);
  for (auto& v : t) in >> v;
  auto content = [](uint32_t index, uint64_t start) {
    auto e = entry(index, index, "", start);
    return FileContent::initWithSdProgramInfo(&e);
  };
  // Times close to midnight tell the zones apart: 00:30 on 1 February in Japan is 15:30 on 31
  // January in UTC, so grouping by UTC would put recordings 1 and 2 into one month.
  const FileContentArray list = {content(1, t[0]), content(2, t[1]), content(3, t[2]),
                                 content(4, t[3])};
  const auto groups = FileContentGroup::fileContentsGroupsSeparatedByMonth(list);
  ASSERT_EQ(groups.size(), 3u);
  // The expected names are built from the localizer's words, so the test does not depend on the
  // language in use.
  const std::string y = foundation::localizedString("Year"),
                    m = foundation::localizedString("Month");
  EXPECT_EQ(groups[0].name, "2024 " + y + " 2 " + m);
  EXPECT_EQ(groups[1].name, "2024 " + y + " 1 " + m);
  EXPECT_EQ(groups[2].name, "2023 " + y + " 12 " + m);
  ASSERT_EQ(groups[0].contents.size(), 1u);
  EXPECT_EQ(groups[0].contents[0]->programIndex(), 2);
  ASSERT_EQ(groups[1].contents.size(), 2u);
  // Within January, recording 1 of the 31st comes before recording 4 of the 1st.
  EXPECT_EQ(groups[1].contents[0]->programIndex(), 1);
  EXPECT_EQ(groups[1].contents[1]->programIndex(), 4);
  // One minute before the new year in Japan, so it stays apart from recording 4, which starts
  // exactly at midnight.
  EXPECT_EQ(groups[2].contents[0]->programIndex(), 3);
  EXPECT_TRUE(FileContentGroup::fileContentsGroupsSeparatedByMonth({}).empty());
}

TEST(FileContentFilter, UnplayedAndTextInAnyOfTheThreeNames) {
  auto content = [](uint32_t index, const char* title, const char* program, const char* service,
                    bool watched, uint64_t resume) {
    auto e = entry(index, index, title);
    std::strcpy(e.programName.text, program);
    e.programName.length = static_cast<uint32_t>(std::strlen(program));
    std::strcpy(e.serviceName.text, service);
    e.serviceName.length = static_cast<uint32_t>(std::strlen(service));
    e.watched = watched;
    e.resumeMsec = resume;
    return FileContent::initWithSdProgramInfo(&e);
  };
  // Recording 2 is watched and 3 has a resume time of 1500 ms, so neither counts as unplayed. The
  // words sit in different names: News in the title of 1 and the service of 3, news in the
  // programme name of 2.
  const FileContentArray list = {
      content(1, "News", "Evening", "NHK", false, 0),
      content(2, "Drama", "news of the day", "TBS", true, 0),
      content(3, "Film", "Film", "News 24", false, 1500),
      content(4, "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9", "", "", false, 0),
  };
  // The indexes are compared in order, so a row also checks that the filter keeps the order of the
  // list. With News and unplayed together, 3 matches the text but drops out for its resume time,
  // which leaves 1.
  struct Case {
    std::optional<std::string> text;
    bool unplayed;
    std::vector<int64_t> indexes;
  } cases[] = {
      {std::nullopt, false, {1, 2, 3, 4}},
      {"", true, {1, 4}},
      {"News", false, {1, 3}},  // case-sensitive
      {"news", false, {2}},
      {"News", true, {1}},
      {"\xE3\x83\xA5", false, {4}},
      {"TBS", false, {2}},
      {"none", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    for (const auto& f : filteredFileContents(list, c.text, c.unplayed))
      got.push_back(f->programIndex());
    EXPECT_EQ(got, c.indexes) << c.text.value_or("(none)") << " " << c.unplayed;
  }
}

}  // namespace
}  // namespace zeph::app
