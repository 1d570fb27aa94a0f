// An internalization through the real window, from the click on "Internalized?" to the
// message, in large maps (mostly vertex data, so nearly the whole file lies behind the
// insertion), against `cp` of the same map to a new file followed by `sync` of that file.
// The two run in pairs, in alternating order, so that both meet the same state of the disk and
// the page cache; x_cp_sync is the median of the pairs' ratios.
//
// Memory is the high-water mark of this process, reset (/proc/self/clear_refs) just before the
// click, less the resident size at that moment; the budget is the entry's pixel data plus
// 16 MiB.
//
//   bench_internalize [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRadioButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MenuBar1.h"
#include "app/Startup.h"
#include "framework/Dialogs.h"
#include "framework/qt/Application.h"
#include "framework/qt/Controls.h"
#include "support/MapBuilder.h"
#include "window/Window1.h"

extern char** environ;

namespace {

constexpr int32_t kPixelSize = 256 * 1024;
constexpr int64_t kMiB = 1024 * 1024;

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

void ResetHighWaterMark() {
  QFile clear("/proc/self/clear_refs");
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
    std::fprintf(stderr, "cannot reset the high-water mark\n");
    std::abort();
  }
}

void Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::abort();
  }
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

// The started application with a map of `mib` MiB open and its bitmap tag chosen.
class Session {
 public:
  Session(int64_t mib, int entries) : dir_(QDir::tempPath() + "/bench_internalize-XXXXXX") {
    path_ = dir_.filePath("level.map");
    {
      const auto built = testsupport::MapBuilder()
                             .VertexBytes(static_cast<int32_t>(mib * kMiB))
                             .AddBitmap("big", entries, kPixelSize)
                             .Build();
      testsupport::WriteFile(path_, built.bytes);
      testsupport::WriteFile(dir_.filePath("bitmaps.map"),
                             testsupport::PixelPattern(int64_t{entries} * kPixelSize));
    }  // the built bytes are freed here
    previous_ = fw::SetDialogs(dialogs_);
    StartUp();
    window_ = Window1Instance();
    dialogs_->AnswerOpen(fw::FileRef(path_));
    window_->MenuAction("FileOpenFile")->trigger();
    auto& tags = window_->Find<fw::ListBox>("LbTags");
    for (int i = 0; i < tags.ListCount(); ++i) {
      if (tags.List(i) == Window1::RowText("big")) tags.SetListIndex(i);
    }
    if (window_->Find<fw::ComboBox>("CbRef").ListCount() != entries) std::abort();
  }
  ~Session() {
    window_.reset();
    ShutDown();
    fw::ShutdownFramework();
    fw::SetDialogs(previous_);
  }

  void Choose(int entry) { window_->Find<fw::ComboBox>("CbRef").SetListIndex(entry); }
  // Clicks "Internalized?" and returns when the message has been shown.
  void Click() {
    const auto shown = dialogs_->messages.size();
    window_->Find<fw::RadioButton>("RbIntern").ButtonWidget()->click();
    if (dialogs_->messages.size() != shown + 1 ||
        dialogs_->messages.back() != "successfully internalized") {
      std::fprintf(stderr, "no success message\n");
      std::abort();
    }
  }
  void CopyAndSync() {
    const std::string copy = QFile::encodeName(dir_.filePath("copy.map")).toStdString();
    Run({"cp", QFile::encodeName(path_).toStdString(), copy});
    Run({"sync", copy});
  }
  void RemoveCopy() { QFile::remove(dir_.filePath("copy.map")); }

 private:
  QTemporaryDir dir_;
  QString path_;
  std::shared_ptr<fw::ScriptedDialogs> dialogs_ = std::make_shared<fw::ScriptedDialogs>();
  std::shared_ptr<fw::Dialogs> previous_;
  std::shared_ptr<Window1> window_;
};

void BM_Internalize(benchmark::State& state) {
  const auto pairs = static_cast<int>(state.max_iterations);
  Session session(state.range(0), pairs);
  std::vector<double> copies, internalizations, ratios;
  int64_t peak = 0;
  int entry = 0;
  for (auto _ : state) {
    session.Choose(entry);
    session.RemoveCopy();
    double copy = 0, internalize = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (entry % 2 == 0)) {
        ResetHighWaterMark();
        const int64_t start = StatusBytes("VmRSS:");
        internalize = Seconds([&] { session.Click(); });
        peak = std::max(peak, StatusBytes("VmHWM:") - start);
      } else {
        copy = Seconds([&] { session.CopyAndSync(); });
      }
    }
    copies.push_back(copy);
    internalizations.push_back(internalize);
    ratios.push_back(internalize / copy);
    state.SetIterationTime(internalize);
    ++entry;
  }
  session.RemoveCopy();
  const double budget = static_cast<double>(kPixelSize + 16 * kMiB);
  state.counters["cp_sync_ms"] = Median(copies) * 1000;
  state.counters["internalize_ms"] = Median(internalizations) * 1000;
  state.counters["x_cp_sync"] = Median(ratios);
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["budget_MiB"] = budget / kMiB;
  state.counters["x_budget"] = static_cast<double>(peak) / budget;
}

BENCHMARK(BM_Internalize)->Arg(64)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Internalize)->Arg(512)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "bench_internalize";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
