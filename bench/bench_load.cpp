// Reading a map's tag index with HaloPcMap::Reload, against a baseline in the same run: the
// same file read into memory with one read and walked with pointer arithmetic, building the
// same tags, sorted names and look-up table. The counter "ratio" is Reload's time over the
// baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Int32.h"
#include "map/HaloPcMap.h"
#include "support/MapBuilder.h"

namespace {

// Keeps the folder and the map's path together, so the folder object lives as long as anything
// that reads the path.
struct Synthetic {
  testsupport::MapFolder folder;
  QString path;
};

// One map per size, built once: bitmap tags with realistic names, in shuffled order.
const Synthetic& MapWith(int tags) {
  static std::map<int, std::unique_ptr<Synthetic>> built;
  // Indexing inserts a null pointer for a size not seen before, so a null slot means that this map
  // still has to be built.
  auto& slot = built[tags];
  if (!slot) {
    std::vector<int> order(static_cast<size_t>(tags));
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed gives the same order on each run with the same library, and shuffling keeps
    // the names from reaching the sort already in order.
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    testsupport::MapBuilder builder;
    for (const int i : order) {
      builder.AddBitmap("levels\\test\\bloodgulch\\bitmaps\\rock_" + std::to_string(i));
    }
    slot = std::make_unique<Synthetic>();
    slot->path = slot->folder.WriteMap(builder.Build());
  }
  return *slot;
}

struct Model {
  std::vector<Tag> TagCache;
  std::vector<std::string> SortedPaths;
  HaloPcMap::TagTable TagByName;
};

int32_t Int32At(const std::string& bytes, int64_t at) {
  // The limit is signed 64-bit, so a file under four bytes fails too: with 3 bytes the limit is -1
  // and offset 0 is already outside.
  if (at < 0 || at > static_cast<int64_t>(bytes.size()) - 4) throw std::runtime_error("outside");
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);  // the bench runs on little-endian hosts
  return static_cast<int32_t>(v);
}

// Class codes lie reversed in the file: the bytes "mtib" become "bitm".
std::string Backwards(const char* p) { return {p[3], p[2], p[1], p[0]}; }

// Trusts the layout of the benchmark's own maps (a tag index inside the file).
void BaselineRead(const QString& path, Model& out) {
  const QByteArray native = path.toLocal8Bit();
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("cannot open");
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  // The baseline stands for a single read, so a partial one counts as a failure and is not
  // continued.
  if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("short read");
  }
  ::close(fd);

  const int64_t length = static_cast<int64_t>(bytes.size());
  const char* base = bytes.data();
  const int32_t indexOffset = Int32At(bytes, 16);
  const int32_t mapMagic = Int32At(bytes, indexOffset);
  const int32_t tagCount = Int32At(bytes, fw::Add32(indexOffset, 12));
  const int32_t tagOffset = fw::Add32(indexOffset, 40);
  // This is the distance between stored addresses and file offsets. With indexOffset 1000 and
  // mapMagic 5000, tagOffset is 1040 and magic 3960, so a stored address of 5000 means offset
  // 1040, the first entry.
  const int32_t magic = fw::Sub32(mapMagic, tagOffset);
  // Caps the stored count at the whole 32-byte entries that fit before the end of the file. With
  // 100 bytes left, a count of 10 becomes 3; a negative count runs no iteration.
  const int64_t count = std::min<int64_t>(tagCount, std::max<int64_t>(0, (length - tagOffset) / 32));
  for (int64_t i = 0; i < count; ++i) {
    const char* e = base + tagOffset + 32 * i;
    Tag tag;
    tag.Class1 = Backwards(e);
    tag.Class2 = Backwards(e + 4);
    tag.Class3 = Backwards(e + 8);
    tag.ident = Int32At(bytes, e + 12 - base);
    tag.NameOffset = fw::Sub32(Int32At(bytes, e + 16 - base), magic);
    // The length handed to memchr below is the file length minus this offset, so the offset must
    // lie inside the file or the size would be wrong.
    if (tag.NameOffset < 0 || tag.NameOffset >= length) throw std::runtime_error("outside");
    const char* name = base + tag.NameOffset;
    const void* zero = std::memchr(name, 0, static_cast<size_t>(length - tag.NameOffset));
    // A name without a terminating zero runs to the end of the file.
    tag.Name.assign(name, zero ? static_cast<const char*>(zero) : base + length);
    tag.Offset = fw::Sub32(Int32At(bytes, e + 20 - base), magic);
    if (tag.Class1 == "bitm") {
      // The key is built before the tag is moved into the cache, since the move may leave its
      // strings empty.
      std::string key = tag.Class1 + ":" + tag.Name;
      out.SortedPaths.push_back(tag.Name);
      out.TagCache.push_back(std::move(tag));
      // For two tags of the same name the later index replaces the earlier one, while both stay in
      // TagCache and SortedPaths.
      out.TagByName[std::move(key)] = static_cast<int32_t>(out.TagCache.size() - 1);
    }
  }
  std::sort(out.SortedPaths.begin(), out.SortedPaths.end());
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_Load(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const Synthetic& synthetic = MapWith(tags);

  {  // Both readers must build the same model.
    HaloPcMap map;
    map.f = fw::FileRef(synthetic.path);
    map.Reload();
    Model model;
    BaselineRead(synthetic.path, model);
    // The names and the look-up table are compared in full, the tag cache by its size alone. A
    // mismatch ends the benchmark before anything is timed.
    if (map.SortedPaths != model.SortedPaths || *map.TagByName != model.TagByName ||
        map.TagCache.size() != static_cast<size_t>(tags)) {
      state.SkipWithError("the readers disagree");
      return;
    }
  }

  using Clock = std::chrono::steady_clock;
  double reload = 0;
  double baseline = 0;
  // The order alternates between iterations, so that neither reader regularly profits from caches
  // the other has just warmed.
  bool reloadFirst = true;
  for (auto _ : state) {
    // Both models start empty in each iteration, and building and destroying them stays outside
    // the timed sections.
    HaloPcMap map;
    map.f = fw::FileRef(synthetic.path);
    Model model;
    const auto timeReload = [&] {
      const auto start = Clock::now();
      map.Reload();
      benchmark::DoNotOptimize(map.TagByName.get());
      return Seconds(Clock::now() - start);
    };
    const auto timeBaseline = [&] {
      const auto start = Clock::now();
      BaselineRead(synthetic.path, model);
      benchmark::DoNotOptimize(model.TagByName.size());
      return Seconds(Clock::now() - start);
    };
    double r = 0;
    if (reloadFirst) {
      r = timeReload();
      baseline += timeBaseline();
    } else {
      baseline += timeBaseline();
      r = timeReload();
    }
    reloadFirst = !reloadFirst;
    reload += r;
    // Only Reload's time counts as the iteration's time, and so towards the minimum time; the
    // baseline shows up in the counters alone.
    state.SetIterationTime(r);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reload_ms"] = reload / n * 1e3;
  state.counters["baseline_ms"] = baseline / n * 1e3;
  // Divides the summed times, so the iteration count cancels out: 30 ms against 20 ms gives 1.5.
  state.counters["ratio"] = reload / baseline;
}

BENCHMARK(BM_Load)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
