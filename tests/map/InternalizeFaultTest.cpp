// An internalization that fails or is killed part-way leaves the map as it was, or complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/InternalizeModel.h"
#include "framework/AtomicStream.h"
#include "framework/Errors.h"
#include "framework/Dialogs.h"
#include "map/FileTypes1.h"
#include "map/HaloPcMap.h"
#include "support/FileState.h"
#include "support/CommitWays.h"
#include "support/MapBuilder.h"
#include "map/BitmapOps.h"

using namespace testsupport;
using ::testing::HasSubstr;

namespace {

// A map on disk with a bitmap tag of `entries` entries in bitmaps.map, and what the file holds
// after each internalization of the next entry.
struct MapState {
  std::string bytes;
  int32_t indexOffset = 0;
  int32_t vertOffset = 0;
  std::vector<int32_t> entries;  // current file offsets
  std::vector<int32_t> pixelOffsets;
  int32_t size = 0;
  size_t next = 0;

  BitmapOps::ChosenEntry Request(const QString& map) const {
    // With the map as it is now on disk, as a model that has just read it sees it. The entries
    // are the builder's, in bitmaps.map.
    return {fw::FileRef(map), indexOffset, entries.at(next), {0x0100, pixelOffsets.at(next), size},
            StampOf(map)};
  }
  // Where everything lies after the next internalization.
  void Move() {
    indexOffset += size;
    vertOffset += size;
    for (int32_t& e : entries) e += size;
    ++next;
  }
  // The next internalization, bytes included.
  void Advance(const std::string& shared) {
    Insert(bytes, vertOffset, indexOffset,
           shared.substr(static_cast<size_t>(pixelOffsets.at(next)), static_cast<size_t>(size)),
           entries.at(next));
    Move();
  }
  MapState After(const std::string& shared) const {
    MapState s = *this;
    s.Advance(shared);
    return s;
  }
};

// Compares a file with bytes in small pieces, without reading it whole.
bool FileHolds(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != static_cast<qint64>(bytes.size())) {
    return false;
  }
  std::vector<char> piece(1 << 20);
  for (size_t at = 0; at < bytes.size();) {
    const qint64 got = file.read(piece.data(), static_cast<qint64>(piece.size()));
    if (got <= 0 || std::memcmp(piece.data(), bytes.data() + at, static_cast<size_t>(got)) != 0) {
      return false;
    }
    at += static_cast<size_t>(got);
  }
  return true;
}

struct FaultFixture {
  MapFolder folder;
  std::string shared;
  MapState start;
  QString mapPath;

  FaultFixture(int32_t vertexBytes, int entries, int32_t size) {
    const BuiltMap built =
        MapBuilder().VertexBytes(vertexBytes).AddBitmap("fx\\target", entries, size).Build();
    shared = PixelPattern(int64_t{entries} * size, 5);
    start.bytes = built.bytes;
    start.indexOffset = built.indexOffset;
    start.vertOffset = built.vertOffset;
    start.size = size;
    for (int k = 0; k < entries; ++k) {
      start.entries.push_back(built.EntryOffset(0, k));
      start.pixelOffsets.push_back(k * size);
    }
    mapPath = folder.WriteMap(built);
    folder.WriteShared(shared);
  }
  void ExpectUnchanged(const std::string& map) const {
    EXPECT_TRUE(folder.Read("level.map") == map) << "the map changed";
    EXPECT_EQ(folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
  }
};

struct HookReset {
  ~HookReset() { fw::AtomicStream::SetFaultHook(nullptr); }
};

// Fails the n-th call of one commit stage, each way.
TEST(InternalizeFaults, AFailureAtAnyStageLeavesTheMapAsItWas) {
  FaultFixture fx(64 * 1024, 2, 4096);
  HookReset reset;
  for (const Way& way : kWays) {
    for (const char* stage : {"write", "sync", "commit"}) {
      bool done = false;
      for (int failAt = 1; !done && failAt < 1000; ++failAt) {
        SCOPED_TRACE(std::string(way.name) + ", " + stage + " #" + std::to_string(failAt));
        int seen = 0;
        fw::AtomicStream::SetFaultHook(HookFor(way, [&](const char* s) {
          if (std::strcmp(s, stage) == 0 && ++seen == failAt) throw fw::IOError("injected fault");
        }));
        const BitmapOps::InternalizeResult result =
            BitmapOps::Internalize(fx.start.Request(fx.mapPath));
        if (result.Refused()) {
          // The commit's own text, which says it; no second sentence after it.
          EXPECT_THAT(result.refusal, ::testing::EndsWith("injected fault. The file was not changed."));
          EXPECT_EQ(result.insertion, 0);
          fx.ExpectUnchanged(fx.start.bytes);
        } else {
          EXPECT_EQ(result.afterCommit, "");
          done = true;  // fewer stages of this kind than failAt: it went through
        }
        if (done) {
          EXPECT_GT(failAt, 1) << "the hook never saw the stage";
          EXPECT_TRUE(fx.folder.Read("level.map") == fx.start.After(fx.shared).bytes);
          WriteFile(fx.mapPath, fx.start.bytes);
        }
      }
      EXPECT_TRUE(done);
    }
  }
}

// A failure after the new map has replaced the old one is told apart: the caller must follow
// the new file.
TEST(InternalizeFaults, AFailureAfterTheCommitSaysWhereTheDataNowLie) {
  FaultFixture fx(64 * 1024, 1, 4096);
  HookReset reset;
  fw::AtomicStream::SetFaultHook([](const char* s) {
    if (std::strcmp(s, "folder") == 0) throw fw::IOError("injected fault");
  });
  const BitmapOps::InternalizeResult result = BitmapOps::Internalize(fx.start.Request(fx.mapPath));
  EXPECT_FALSE(result.Refused());
  EXPECT_EQ(result.insertion, fx.start.vertOffset);
  EXPECT_THAT(result.afterCommit, HasSubstr("was saved"));
  EXPECT_TRUE(fx.folder.Read("level.map") == fx.start.After(fx.shared).bytes);
  EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
}

// The child's exit codes.
enum : int { kChildFailed = 10, kChildSucceeded = 11, kChildOther = 12 };

TEST(InternalizeFaults, AFileSizeLimitLeavesTheMapAsItWas) {
  FaultFixture fx(256 * 1024, 1, 64 * 1024);
  const auto l = static_cast<rlim_t>(fx.start.bytes.size());
  HookReset reset;
  for (const Way& way : kWays) {
    fw::AtomicStream::SetFaultHook(HookFor(way));
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, l / 2, l, l + 64 * 1024 - 1}) {
      SCOPED_TRACE(std::string(way.name) + ", limit " + std::to_string(limit));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(kChildOther);
        try {
          const BitmapOps::InternalizeResult result =
              BitmapOps::Internalize(fx.start.Request(fx.mapPath));
          if (result.refusal.find("The file was not changed.") != std::string::npos) {
            ::_exit(kChildFailed);
          }
          ::_exit(result.Refused() ? kChildOther : kChildSucceeded);
        } catch (...) {
          ::_exit(kChildOther);
        }
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kChildFailed);
      fx.ExpectUnchanged(fx.start.bytes);
    }
  }
}

// A child internalizes one entry after another and reports each on a pipe; it is killed at a
// random moment, each way a commit can go. The map must then be the one before the
// internalization under way or the one after it. A temporary file left by the kill (always
// possible where the folder has no unnamed files) is gone after the next open of the map.
TEST(InternalizeFaults, AKilledProcessLeavesTheOldMapOrTheNewOne) {
  constexpr int kTrials = 20;
  constexpr int kPerChild = 2;
  constexpr int kWayCount = static_cast<int>(std::size(kWays));
  FaultFixture fx(20 * 1024 * 1024, kWayCount * (kTrials * kPerChild + 1) + 1, 4096);
  HookReset reset;
  const QString leftover = fw::AtomicStream::TemporaryName("level.map");
  MapState state = fx.start;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    fw::AtomicStream::SetFaultHook(HookFor(way));
    // One internalization here, unkilled, to learn how long one takes.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(BitmapOps::Internalize(state.Request(fx.mapPath)).refusal, "");
    const auto one = std::chrono::steady_clock::now() - t0;
    state.Advance(fx.shared);
    ASSERT_TRUE(FileHolds(fx.mapPath, state.bytes));

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int64_t> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(one).count() * kPerChild);
    int cutShort = 0;
    int leftovers = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      int pipeFd[2];
      ASSERT_EQ(::pipe(pipeFd), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(pipeFd[0]);
        MapState s = state;
        for (int k = 0; k < kPerChild; ++k) {
          try {
            if (BitmapOps::Internalize(s.Request(fx.mapPath)).Refused()) ::_exit(kChildOther);
          } catch (...) {
            ::_exit(kChildOther);
          }
          s.Move();
          const char done = 'k';
          if (::write(pipeFd[1], &done, 1) != 1) ::_exit(kChildOther);
        }
        ::_exit(0);
      }
      ::close(pipeFd[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
      int reported = 0;
      char c = 0;
      while (::read(pipeFd[0], &c, 1) == 1) ++reported;
      ::close(pipeFd[0]);

      // Each internalization adds `size` bytes, so the length says how many the file holds: the
      // ones reported, or one more that completed just before the kill.
      const int64_t length = QFileInfo(fx.mapPath).size();
      const int64_t grown = length - static_cast<int64_t>(state.bytes.size());
      ASSERT_EQ(grown % state.size, 0) << "a map of " << length << " bytes";
      const int64_t held = grown / state.size;
      ASSERT_TRUE(held == reported || (held == reported + 1 && WIFSIGNALED(status)))
          << held << " internalizations in the file, " << reported << " reported";
      if (held == reported + 1) ++cutShort;
      for (int64_t k = 0; k < held; ++k) state.Advance(fx.shared);
      ASSERT_TRUE(FileHolds(fx.mapPath, state.bytes)) << "the map is neither the old nor the new one";
      // Nothing but the map, bitmaps.map and perhaps the temporary file.
      QStringList entries = fx.folder.Entries();
      if (entries.removeAll(leftover) > 0) ++leftovers;
      ASSERT_EQ(entries, QStringList({"bitmaps.map", "level.map"}));
    }
    RecordProperty(std::string(way.name) + ": committed_but_unreported", cutShort);
    RecordProperty(std::string(way.name) + ": temporary_file_left", leftovers);

    // The next open of the map clears what the kills left.
    auto dialogs = std::make_shared<fw::ScriptedDialogs>();
    const auto previous = fw::SetDialogs(dialogs);
    dialogs->AnswerOpen(fw::FileRef(fx.mapPath));
    FileTypes1::Initialize();
    HaloPcMap map;
    map.LoadMap();
    FileTypes1::Release();
    fw::SetDialogs(previous);
    EXPECT_EQ(map.IndexOffset, state.indexOffset);
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
  }
  EXPECT_EQ(BitmapOps::Internalize(state.Request(fx.mapPath)).refusal, "");
  state.Advance(fx.shared);
  EXPECT_TRUE(FileHolds(fx.mapPath, state.bytes));
  EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
}

}  // namespace
