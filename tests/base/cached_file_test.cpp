// A small file's parsed value, kept until the file changes: what counts as a change, and when a kept value may
// not be trusted yet. Parses are counted through the parser handed to the cache; "now" is the test's.
#include "app/base/cached_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/files.hpp"
#include "tests/base/file_writes.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNoFile = "(no file)";

class CachedFileTest : public ::testing::Test {
 protected:
  // The file's text, or kNoFile.
  std::string parse(const fs::path& file) {
    ++parses_;
    return read_text_file(file).value_or(kNoFile);
  }

  [[nodiscard]] std::string value() { return *cache_.get(file_); }
  void write_in_place(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  // A moment long after every write the test makes, so that each is settled.
  void move_now_past_every_write() { now_ = std::chrono::system_clock::now() + 1h; }

  testing::TempHome home_;
  const fs::path file_ = home_.home() / "state.json";
  std::atomic<int> parses_ = 0;
  WallTime now_ = std::chrono::system_clock::now();
  CachedFile<std::string> cache_{[this](const fs::path& file) { return parse(file); }, [this] { return now_; }};
};

TEST_F(CachedFileTest, AnUnchangedFileIsParsedOnce) {
  write_file_atomically(file_, R"({"enabled": true})");
  move_now_past_every_write();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value(), R"({"enabled": true})");
  EXPECT_EQ(parses_, 1);
}

TEST_F(CachedFileTest, AFileChangedTooRecentlyToTrustIsParsedAgainUntilItsChangeHasSettled) {
  write_file_atomically(file_, "recent");
  now_ = std::chrono::system_clock::now();  // within the same tick a second write could keep the identity
  EXPECT_EQ(value(), "recent");
  EXPECT_EQ(value(), "recent");
  EXPECT_EQ(parses_, 2);

  now_ += FILE_TIME_SLACK + 1s;
  EXPECT_EQ(value(), "recent");
  EXPECT_EQ(value(), "recent");
  EXPECT_EQ(parses_, 3) << "read once more after settling, then kept";
}

TEST_F(CachedFileTest, OurOwnAtomicWritesAreSeenAtOnceEvenLongAfterwards) {
  // Each rename brings a new inode, even for text of the same size written within one tick of the last, so no
  // help from the recorded times is needed.
  move_now_past_every_write();
  for (const auto* text : {"{\"port\": 9000}", "{\"port\": 9001}", "{\"port\": 9000}", "{\"port\": 9002}"}) {
    write_file_atomically(file_, text);
    EXPECT_EQ(value(), text);
  }
  EXPECT_EQ(parses_, 4);
}

TEST_F(CachedFileTest, AnotherProgramsWriteInPlaceOfTheSameSizeWithinTheSameSecondIsSeen) {
  write_in_place(R"({"start_hour": 21})");
  now_ = std::chrono::system_clock::now();
  EXPECT_EQ(value(), R"({"start_hour": 21})");
  testing::overwrite_keeping_modification_time(file_, R"({"start_hour": 22})");
  now_ = std::chrono::system_clock::now();
  EXPECT_EQ(value(), R"({"start_hour": 22})");
}

TEST_F(CachedFileTest, ASettledFileRewrittenInPlaceIsSeenByItsStatusChangeTime) {
  write_in_place("first");
  fs::last_write_time(file_, fs::last_write_time(file_) - 1h);
  move_now_past_every_write();
  EXPECT_EQ(value(), "first");
  std::this_thread::sleep_for(20ms);  // more than a tick of the kernel's file clock: a change it can record
  testing::overwrite_keeping_modification_time(file_, "other");
  EXPECT_EQ(value(), "other");
}

TEST_F(CachedFileTest, AFileAppearingAndDisappearingIsSeenAndAbsenceIsKeptToo) {
  move_now_past_every_write();
  EXPECT_EQ(value(), kNoFile);
  EXPECT_EQ(value(), kNoFile);
  EXPECT_EQ(parses_, 1);

  write_file_atomically(file_, "here");
  EXPECT_EQ(value(), "here");
  fs::remove(file_);
  EXPECT_EQ(value(), kNoFile);
  EXPECT_EQ(parses_, 3);
}

TEST_F(CachedFileTest, AnotherFileNameIsParsedAfresh) {
  // The data folder moves with HOME, in tests as in a second installation run from one process.
  const auto other = home_.home() / "other.json";
  write_file_atomically(file_, "one");
  write_file_atomically(other, "two");
  move_now_past_every_write();
  EXPECT_EQ(*cache_.get(file_), "one");
  EXPECT_EQ(*cache_.get(other), "two");
  EXPECT_EQ(*cache_.get(file_), "one");
  EXPECT_EQ(parses_, 3);
}

TEST_F(CachedFileTest, ACacheThatRechecksEverySecondSeesAnotherProgramsChangeAfterItAndItsOwnAtOnce) {
  CachedFile<std::string> paced([this](const fs::path& file) { return parse(file); }, [this] { return now_; },
                                std::chrono::seconds(1));
  write_file_atomically(file_, "first");
  move_now_past_every_write();
  EXPECT_EQ(*paced.get(file_), "first");

  write_file_atomically(file_, "second");  // as another program would: the cache is not told
  now_ += 999ms;
  EXPECT_EQ(*paced.get(file_), "first") << "within the second the file system is not asked";
  now_ += 1ms;
  EXPECT_EQ(*paced.get(file_), "second");

  write_file_atomically(file_, "third");
  paced.forget();  // as the program's own write does
  EXPECT_EQ(*paced.get(file_), "third");

  now_ -= 1h;  // a clock set back asks again rather than trusting the value for an hour
  write_file_atomically(file_, "fourth");
  EXPECT_EQ(*paced.get(file_), "fourth");
  EXPECT_EQ(*paced.get(home_.home() / "other.json"), kNoFile) << "another file is never answered from the kept one";
}

TEST_F(CachedFileTest, ReadersOnManyThreadsGetWholeValuesWhileTheFileIsReplaced) {
  const std::vector<std::string> texts = {"{\"version\": \"1.0\"}", "{\"version\": \"2.0\", \"notes\": \"longer\"}"};
  write_file_atomically(file_, texts[0]);
  std::atomic<bool> writing = true;
  std::atomic<int> foreign = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (writing) {
        const auto seen = *cache_.get(file_);
        if (seen != texts[0] && seen != texts[1]) ++foreign;
      }
    });
  }
  for (int i = 0; i < 200; ++i) write_file_atomically(file_, texts[static_cast<std::size_t>(i % 2)]);
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(value(), texts[1]);
}

}  // namespace
}  // namespace tavrio
