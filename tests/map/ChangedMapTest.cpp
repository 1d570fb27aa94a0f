// The operations that write refuse when the map is no longer the file the model and the window
// read, when another program holds a lock on a file they would write, and when a file cannot
// be opened; each time nothing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <QFile>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "framework/AtomicStream.h"
#include "framework/BinaryStream.h"
#include "map/BitmapOps.h"
#include "support/FileState.h"
#include "support/InternalizeModel.h"
#include "support/MapBuilder.h"

using namespace testsupport;

namespace {

constexpr int32_t kVert = MapBuilder::kHeaderSize + 256;  // the builder's VertOffset
constexpr int64_t kOldSeconds = 1000000000;
constexpr int64_t kOldNanoseconds = 123456789;

const std::string kInternalizeChanged =
    "Cannot internalize this bitmap: level.map has changed on disk since it was opened; open it "
    "again. Nothing was changed.";
const std::string kInjectChanged =
    "Cannot inject the DDS image: level.map has changed on disk since it was opened; open it "
    "again. Nothing was written.";

// A map whose tag has entry 0 in bitmaps.map (64 bytes at 0) and entry 1 in the map (32 bytes
// at VertOffset + 16), with an old modification time, beside a bitmaps.map and a DDS image
// whose body fits both.
struct Files {
  MapFolder folder;
  BuiltMap built;
  std::string shared = PixelPattern(256, 6);
  QString mapPath;
  QString ddsPath;
  std::optional<fw::BinaryStream::FileStamp> stamp;  // as a model read the map

  Files() {
    TagShape tag;
    tag.name = "t";
    tag.bitmaps = {{0x0100, 0, 64}, {0x0000, kVert + 16, 32}};
    built = MapBuilder().Add(tag).Build();
    mapPath = folder.WriteMap(built);
    folder.WriteShared(shared);
    ddsPath = folder.Write("image.dds", std::string(128, 'd') + PixelPattern(16, 2));
    SetModified(mapPath, kOldSeconds, kOldNanoseconds);
    stamp = StampOf(mapPath);
  }
  int32_t Entry(int k) const { return built.EntryOffset(0, k); }
  BitmapOps::ChosenEntry Internalize() const {
    return {fw::FileRef(mapPath), built.indexOffset, Entry(0), {0x0100, 0, 64}, stamp};
  }
  BitmapOps::InjectRequest IntoMap() const {
    return {fw::FileRef(ddsPath), true,
            {fw::FileRef(mapPath), built.indexOffset, Entry(1), {0x0000, kVert + 16, 32}, stamp}};
  }
  BitmapOps::InjectRequest IntoShared() const {
    return {fw::FileRef(ddsPath), false, Internalize()};
  }
  void ExpectUntouched(const std::string& map) const {
    EXPECT_TRUE(folder.Read("level.map") == map) << "the map was written";
    EXPECT_EQ(folder.Read("bitmaps.map"), shared);
    EXPECT_EQ(folder.Entries(), QStringList({"bitmaps.map", "image.dds", "level.map"}));
  }
};

// One operation, run on the files; returns its refusal.
struct Operation {
  const char* name;
  int entry;  // the entry it works on
  const std::string& changed;  // its text for a changed map
  std::function<std::string(Files&)> run;
};

const Operation kOperations[] = {
    {"internalize", 0, kInternalizeChanged,
     [](Files& f) {
       const auto r = BitmapOps::Internalize(f.Internalize());
       EXPECT_EQ(r.insertion, 0);
       return r.refusal;
     }},
    {"inject into the map", 1, kInjectChanged,
     [](Files& f) {
       const auto r = BitmapOps::InjectDds(f.IntoMap());
       EXPECT_EQ(r.failure, "");
       EXPECT_FALSE(r.mapStamp.has_value());
       return r.refusal;
     }},
    {"inject into bitmaps.map", 0, kInjectChanged,
     [](Files& f) {
       const auto r = BitmapOps::InjectDds(f.IntoShared());
       EXPECT_EQ(r.failure, "");
       return r.refusal;
     }},
};

std::string Int32Bytes(int32_t v) {
  std::string b(4, '\0');
  PutInt32(b, 0, v);
  return b;
}

TEST(ChangedMap, AnyChangeSinceTheReadIsRefusedAndNothingIsWritten) {
  struct Change {
    const char* name;
    // Changes the map on disk; `entry` is the file offset of the operation's entry.
    std::function<void(Files&, int32_t entry)> apply;
  };
  const auto keepTime = [](Files& f) { SetModified(f.mapPath, kOldSeconds, kOldNanoseconds); };
  const Change changes[] = {
      {"replaced by the same bytes with the same time",
       [&](Files& f, int32_t) {
         ReplaceFile(f.mapPath, f.built.bytes);
         keepTime(f);
       }},
      {"replaced by a copy with an entry internalized",
       [](Files& f, int32_t) {
         ReplaceFile(f.mapPath, Inserted(f.built.bytes, kVert, f.built.indexOffset,
                                         f.shared.substr(0, 64), f.Entry(0)));
       }},
      {"edited in place away from the header and the entry",
       [](Files& f, int32_t) { EditInPlace(f.mapPath, kVert + 100, "edit"); }},
      {"modified one nanosecond later",
       [](Files& f, int32_t) { SetModified(f.mapPath, kOldSeconds, kOldNanoseconds + 1); }},
      {"one byte longer, same time",
       [&](Files& f, int32_t) {
         EditInPlace(f.mapPath, static_cast<int64_t>(f.built.bytes.size()), "x");
         keepTime(f);
       }},
      {"IndexOffset edited, same time",
       [&](Files& f, int32_t) {
         EditInPlace(f.mapPath, 16, Int32Bytes(f.built.indexOffset + 64));
         keepTime(f);
       }},
      {"the entry's PixelOffset edited, same time",
       [&](Files& f, int32_t e) {
         EditInPlace(f.mapPath, e + 24, Int32Bytes(8));
         keepTime(f);
       }},
      {"the entry's PixelSize edited, same time",
       [&](Files& f, int32_t e) {
         EditInPlace(f.mapPath, e + 28, Int32Bytes(16));
         keepTime(f);
       }},
      {"the entry's Flags edited, same time",
       [&](Files& f, int32_t e) {
         EditInPlace(f.mapPath, e + 14, std::string("\x01\x02", 2));
         keepTime(f);
       }},
  };
  for (const Operation& op : kOperations) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(op.name) + ", " + change.name);
      Files f;
      change.apply(f, f.Entry(op.entry));
      const std::string changed = f.folder.Read("level.map");
      EXPECT_EQ(op.run(f), op.changed);
      f.ExpectUntouched(changed);
    }
  }
}

// Replaced after the operation opened it: the open file is still the one the model read, but
// the path names another (as when a copy that held the lock has just committed).
TEST(ChangedMap, ReplacedRightAfterTheOpenIsRefused) {
  Files f;
  bool replaced = false;
  fw::AtomicStream::SetFaultHook([&](const char* stage) {
    if (std::string(stage) == "unnamed" && !replaced) {
      replaced = true;
      ReplaceFile(f.mapPath, f.built.bytes);
    }
  });
  const std::string refusal = BitmapOps::Internalize(f.Internalize()).refusal;
  fw::AtomicStream::SetFaultHook(nullptr);
  ASSERT_TRUE(replaced) << "the stream no longer calls the hook while it opens";
  EXPECT_EQ(refusal, kInternalizeChanged);
  f.ExpectUntouched(f.built.bytes);
}

TEST(ChangedMap, AModelWithoutACompletedReadMatchesNoFile) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Files f;
    f.stamp.reset();  // as a model whose read stopped part-way holds
    EXPECT_EQ(op.run(f), op.changed);
    f.ExpectUntouched(f.built.bytes);
  }
}

TEST(ChangedMap, UnchangedTheOperationsGoThrough) {
  // The counterpart of the table above: with nothing changed, each operation is done.
  {
    Files f;
    EXPECT_EQ(BitmapOps::Internalize(f.Internalize()).refusal, "");
  }
  {
    Files f;
    const auto r = BitmapOps::InjectDds(f.IntoMap());
    EXPECT_EQ(r.refusal, "");
    ASSERT_TRUE(r.mapStamp.has_value());
    EXPECT_EQ(*r.mapStamp, StampOf(f.mapPath));
    EXPECT_NE(*r.mapStamp, f.stamp) << "written in place: a new modification time";
  }
  {
    Files f;
    const auto r = BitmapOps::InjectDds(f.IntoShared());
    EXPECT_EQ(r.refusal, "");
    EXPECT_FALSE(r.mapStamp.has_value());
    EXPECT_EQ(StampOf(f.mapPath), f.stamp);
  }
}

// ---- two models on one map ----------------------------------------------------------------

// The request a window makes: the entry list read with the model's Magic, the entry read from
// the file, and the model's IndexOffset and stamp.
BitmapOps::ChosenEntry RequestOf(const HaloPcMap& model, int entry) {
  const Tag* tag = model.FindTag("bitm:t");
  if (tag == nullptr) throw std::runtime_error("no tag t");
  Reflexive list;
  BitmapOps::ReadEntryList(*model.f, *tag, model.Magic, list);
  const BitmapOps::EntryRead read = BitmapOps::ReadEntry(*model.f, list, entry);
  if (read.fields != 3) throw std::runtime_error(read.error);
  return {*model.f, model.IndexOffset, BitmapEntries::EntryOffset(list, entry), read.entry,
          model.Stamp};
}

TEST_F(MapTest, OfTwoModelsOnOneMapTheStaleOneRefuses) {
  const BuiltMap built = MapBuilder().AddBitmap("t", 3, 64).Build();
  const std::string shared = PixelPattern(3 * 64, 8);
  dir_.WriteShared(shared);
  auto first = Open(built.bytes);
  dialogs_->AnswerOpen(*first->f);
  HaloPcMap second;
  second.LoadMap();
  // The second copy chose its entries before the first acted (choosing them after, from its
  // stale model, reads the moved tag data wherever they used to lie).
  const auto chosenBefore = RequestOf(second, 1);
  const auto alsoBefore = RequestOf(second, 2);

  ASSERT_EQ(BitmapOps::Internalize(RequestOf(*first, 0)).insertion, built.vertOffset);
  first->Reload();
  const std::string once = Inserted(built.bytes, built.vertOffset, built.indexOffset,
                                    shared.substr(0, 64), built.EntryOffset(0, 0));
  ASSERT_TRUE(dir_.Read("level.map") == once);

  const std::string changed =
      "Cannot internalize this bitmap: level.map has changed on disk since it was opened; open "
      "it again. Nothing was changed.";
  EXPECT_EQ(BitmapOps::Internalize(chosenBefore).refusal, changed);
  EXPECT_EQ(BitmapOps::Internalize(alsoBefore).refusal, changed);
  const QString dds = dir_.Write("image.dds", std::string(128 + 8, 'd'));
  EXPECT_EQ(BitmapOps::InjectDds({fw::FileRef(dds), false, chosenBefore}).refusal,
            "Cannot inject the DDS image: level.map has changed on disk since it was opened; open "
            "it again. Nothing was written.");
  EXPECT_TRUE(dir_.Read("level.map") == once);
  EXPECT_EQ(dir_.Read("bitmaps.map"), shared);

  // The first copy goes on; a map read afresh has both entries where they belong.
  ASSERT_EQ(BitmapOps::Internalize(RequestOf(*first, 1)).refusal, "");
  dialogs_->AnswerOpen(*first->f);
  HaloPcMap fresh;
  fresh.LoadMap();
  EXPECT_EQ(fresh.IndexOffset, built.indexOffset + 128);
  EXPECT_TRUE(dir_.Read("level.map") ==
              Inserted(once, built.vertOffset + 64, built.indexOffset + 64,
                       shared.substr(64, 64), built.EntryOffset(0, 1) + 64));
}

// ---- locks ----------------------------------------------------------------------------------

// A child process that holds an exclusive flock on each of `paths` until it is let go.
class LockingChild {
 public:
  explicit LockingChild(const std::vector<QString>& paths) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      char c = 'l';
      try {
        std::vector<std::unique_ptr<HeldLock>> locks;
        for (const QString& p : paths) locks.push_back(std::make_unique<HeldLock>(p));
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        if (::read(release_[0], &c, 1) < 0) ::_exit(1);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("the child could not lock");
  }
  ~LockingChild() {
    const char c = 'x';
    if (::write(release_[1], &c, 1) != 1) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(release_[0]);
    ::close(release_[1]);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST(MapLocks, AFileLockedByAnotherProcessIsRefusedAtOnce) {
  const std::string busyMap = "another program is changing level.map";
  {
    Files f;
    LockingChild child({f.mapPath});
    EXPECT_EQ(BitmapOps::Internalize(f.Internalize()).refusal,
              "Cannot internalize this bitmap: " + busyMap + ". Nothing was changed.");
    EXPECT_EQ(BitmapOps::InjectDds(f.IntoMap()).refusal,
              "Cannot inject the DDS image: " + busyMap + ". Nothing was written.");
    // The entry's place comes from the map, so it is locked for bitmaps.map too.
    EXPECT_EQ(BitmapOps::InjectDds(f.IntoShared()).refusal,
              "Cannot inject the DDS image: " + busyMap + ". Nothing was written.");
    f.ExpectUntouched(f.built.bytes);
  }
  {
    Files f;
    LockingChild child({f.folder.Path("bitmaps.map")});
    EXPECT_EQ(BitmapOps::InjectDds(f.IntoShared()).refusal,
              "Cannot inject the DDS image: another program is changing bitmaps.map. Nothing was "
              "written.");
    f.ExpectUntouched(f.built.bytes);
  }
  {
    // Let go, the same requests go through.
    Files f;
    { LockingChild child({f.mapPath, f.folder.Path("bitmaps.map")}); }
    EXPECT_EQ(BitmapOps::InjectDds(f.IntoShared()).refusal, "");
    EXPECT_EQ(BitmapOps::Internalize(f.Internalize()).refusal, "");
  }
}

// The exit codes of a racing child.
enum : int { kRaceDone = 0, kRaceBusy = 1, kRaceChanged = 2, kRaceOther = 3 };

// Two processes with the same model act on one map at the same moment: one internalizes, the
// other refuses, whichever way their steps interleave.
TEST(MapLocks, TwoProcessesAtOnceChangeTheMapOnce) {
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Files f;
    const auto request = f.Internalize();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (pid_t& pid : pids) {
      pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c = 0;
        if (::read(go[0], &c, 1) != 0) ::_exit(kRaceOther);  // returns at the close
        try {
          const std::string refusal = BitmapOps::Internalize(request).refusal;
          if (refusal.empty()) ::_exit(kRaceDone);
          if (refusal.find("another program") != std::string::npos) ::_exit(kRaceBusy);
          if (refusal.find("has changed on disk") != std::string::npos) ::_exit(kRaceChanged);
        } catch (...) {
        }
        ::_exit(kRaceOther);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // both start
    std::vector<int> codes;
    for (const pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      codes.push_back(WEXITSTATUS(status));
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes[0], kRaceDone);
    EXPECT_TRUE(codes[1] == kRaceBusy || codes[1] == kRaceChanged) << codes[1];
    EXPECT_TRUE(f.folder.Read("level.map") ==
                Inserted(f.built.bytes, kVert, f.built.indexOffset, f.shared.substr(0, 64),
                         f.Entry(0)))
        << "the map holds one internalization";
    EXPECT_EQ(f.folder.Entries(), QStringList({"bitmaps.map", "image.dds", "level.map"}));
  }
}

// ---- files that cannot be opened for writing ------------------------------------------------

// Runs the operations as an ordinary user (permission bits do not hold back root) on files it
// may read but not write, and returns their texts, one a line.
TEST(UnwritableFiles, AreRefusedWithTheReasonAndNothingChanges) {
  Files f;
  for (const QString& name : {QString("level.map"), QString("bitmaps.map"), QString("image.dds")}) {
    ASSERT_EQ(::chmod(QFile::encodeName(f.folder.Path(name)).constData(), 0444), 0);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(f.folder.Path("")).constData(), 0755), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    std::string texts;
    try {
      texts += BitmapOps::Internalize(f.Internalize()).refusal + "\n";
      texts += BitmapOps::InjectDds(f.IntoMap()).refusal + "\n";
      texts += BitmapOps::InjectDds(f.IntoShared()).refusal + "\n";
    } catch (const std::exception& e) {
      texts = std::string("threw: ") + e.what();
    }
    const bool sent = ::write(out[1], texts.data(), texts.size()) ==
                      static_cast<ssize_t>(texts.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string texts;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    texts.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::chmod(QFile::encodeName(f.folder.Path("")).constData(), 0700);
  EXPECT_EQ(texts,
            "Cannot open level.map for writing: Permission denied. Nothing was changed.\n"
            "Cannot open level.map for writing: Permission denied. Nothing was written.\n"
            "Cannot open bitmaps.map for writing: Permission denied. Nothing was written.\n");
  f.ExpectUntouched(f.built.bytes);
}

}  // namespace
