// An internalization in large maps (mostly vertex data, so the moved tail is almost the whole
// file), against a plain copy of the same file with the same durability: read, written to a new
// file and synced. Reports the time ratio against that copy and the peak memory of one
// operation, each measured in a forked child so that cases do not share their high-water mark.
//
//   bench_internalize [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/FileState.h"
#include "support/MapBuilder.h"
#include "map/BitmapOps.h"

namespace {

constexpr int32_t kPixelSize = 256 * 1024;
constexpr int kEntries = 64;
constexpr int64_t kMiB = 1024 * 1024;

// An internalization that must be done: a refusal would measure nothing.
void InternalizeOrAbort(const BitmapOps::InternalizeRequest& request) {
  const BitmapOps::InternalizeResult result = BitmapOps::Internalize(request);
  if (result.Refused()) {
    std::fprintf(stderr, "refused: %s\n", result.refusal.c_str());
    std::abort();
  }
}

// One synthetic map on disk and where its next external entry lies.
struct BigMap {
  std::unique_ptr<QTemporaryDir> dir;
  QString path;
  int32_t indexOffset = 0;
  int32_t vertOffset = 0;
  std::vector<int32_t> entries;  // current file offsets of the entries
  int next = 0;
  int64_t length = 0;

  // The next entry's request, with the map as it is now (as a model would have read it).
  BitmapOps::InternalizeRequest Next() {
    if (next >= kEntries) std::abort();
    BitmapOps::InternalizeRequest r{fw::FileRef(path), indexOffset, next * kPixelSize, kPixelSize,
                                    entries[static_cast<size_t>(next)], 0x0100,
                                    testsupport::StampOf(path)};
    return r;
  }
  void Done() {
    indexOffset += kPixelSize;
    vertOffset += kPixelSize;
    for (int32_t& e : entries) e += kPixelSize;
    length += kPixelSize;
    ++next;
  }
};

BigMap& MapOf(int64_t mib) {
  static std::map<int64_t, BigMap> maps;
  auto it = maps.find(mib);
  if (it != maps.end()) return it->second;
  BigMap m;
  m.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/bench_internalize-XXXXXX");
  {
    const auto built = testsupport::MapBuilder()
                           .VertexBytes(static_cast<int32_t>(mib * kMiB))
                           .AddBitmap("big", kEntries, kPixelSize)
                           .Build();
    m.path = m.dir->filePath("level.map");
    testsupport::WriteFile(m.path, built.bytes);
    testsupport::WriteFile(m.dir->filePath("bitmaps.map"),
                           testsupport::PixelPattern(int64_t{kEntries} * kPixelSize));
    m.indexOffset = built.indexOffset;
    m.vertOffset = built.vertOffset;
    m.length = static_cast<int64_t>(built.bytes.size());
    for (int k = 0; k < kEntries; ++k) m.entries.push_back(built.EntryOffset(0, k));
  }  // the built bytes are freed here, before any child is forked
  return maps.emplace(mib, std::move(m)).first->second;
}

// The baseline: the same bytes read and written to a new file, which is synced, and its folder
// synced for its name, as the internalization's commit does.
void CopyFile(const QString& from, const QString& to) {
  const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
  ::unlink(dst.constData());
  const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const int folder = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0 || out < 0 || folder < 0) std::abort();
  std::vector<char> buffer(4 * kMiB);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) std::abort();
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) std::abort();
      done += put;
    }
  }
  if (::fsync(out) != 0 || ::fsync(folder) != 0) std::abort();
  ::close(folder);
  ::close(out);
  ::close(in);
}

// A line "Name:   123 kB" of /proc/self/status, in bytes.
int64_t StatusBytes(const char* name) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(name)) {
      return line.mid(static_cast<qsizetype>(std::strlen(name))).trimmed().split(' ')[0].toLongLong() * 1024;
    }
  }
  return -1;
}

// Runs op in a forked child and returns the peak of its resident memory above what it held when
// op began, in bytes. The child's high-water mark is reset first: it would otherwise start at
// the parent's.
template <typename Op>
int64_t PeakOfChild(Op op) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    QFile clear("/proc/self/clear_refs");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) ::_exit(2);
    clear.close();
    const int64_t start = StatusBytes("VmRSS:");
    op();
    const int64_t peak = StatusBytes("VmHWM:") - start;
    if (::write(pipeFd[1], &peak, sizeof peak) != sizeof peak) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  int64_t peak = -1;
  if (::read(pipeFd[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(pipeFd[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::abort();
  }
  return peak;
}

double Seconds(const std::function<void()>& op) {
  const auto t0 = std::chrono::steady_clock::now();
  op();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration copies the map, then internalizes one entry in it, so that both meet the same
// state of the disk and the page cache; the iteration's time is the internalization's.
void BM_Internalize(benchmark::State& state) {
  BigMap& m = MapOf(state.range(0));
  const QString copyPath = m.dir->filePath("copy.map");
  std::vector<double> copies, internalizations;
  for (auto _ : state) {
    copies.push_back(Seconds([&] { CopyFile(m.path, copyPath); }));
    const auto request = m.Next();
    const double t = Seconds([&] { InternalizeOrAbort(request); });
    m.Done();
    internalizations.push_back(t);
    state.SetIterationTime(t);
  }
  const int64_t copyPeak = PeakOfChild([&] { CopyFile(m.path, copyPath); });
  QFile::remove(copyPath);
  const int64_t tail = m.length - m.vertOffset;
  const auto request = m.Next();
  const int64_t peak = PeakOfChild([&] { InternalizeOrAbort(request); });
  m.Done();

  state.counters["copy_ms"] = Median(copies) * 1000;
  state.counters["internalize_ms"] = Median(internalizations) * 1000;
  state.counters["x_copy"] = Median(internalizations) / Median(copies);
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["copy_peak_MiB"] = static_cast<double>(copyPeak) / kMiB;
  state.counters["budget_MiB"] = static_cast<double>(tail + kPixelSize + 64 * kMiB) / kMiB;
}

BENCHMARK(BM_Internalize)->Arg(64)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Internalize)->Arg(512)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
