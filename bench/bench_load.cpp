// What the user waits for when opening a map and choosing a tag, each against a plain program
// in the same run. Every benchmark times pairs in alternating order; "ratio" is the median of
// the pairs' ratios (ours over the baseline), the "_ms" counters are medians too.
//
//   BM_Load     HaloPcMap::Reload against the file read with one read and walked with pointers,
//               building the same tags, sorted names and look-up table.
//   BM_Open     Window1's "&Open File" (dialog answered by script): the read and the tag list
//               filled row by row with its yields, until the list is laid out and painted;
//               against that pointer walk, the names made QStrings and QListWidget::addItems
//               into a shown list of the same size and font, also laid out and painted.
//   BM_FillTags the row fill alone: AddRow and fw::Yield per row into the window's tag list,
//               against QListWidget::addItems of the same rows.
//   BM_Choose   choosing a tag of N entries in the window: the entry chooser filled row by row
//               with its yields, against QComboBox::addItems of the same rows (built beforehand).
//   BM_ChooserPopup  opening the entry chooser's drop-down on N entries, against the same on a
//               plain QComboBox of the same rows.
//
// The window and the baseline widgets are shown, so layout and painting really happen. The
// platform is offscreen unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb, for instance);
// the label names the one used.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "framework/Dialogs.h"
#include "framework/Int32.h"
#include "framework/Yield.h"
#include "framework/qt/Application.h"
#include "framework/qt/Controls.h"
#include "map/HaloPcMap.h"
#include "support/MapBuilder.h"
#include "window/Window1.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side of a pair: what runs untimed before, and what is timed.
struct Side {
  std::function<void()> prepare, run;
  double Time() const {
    prepare();
    const auto start = Clock::now();
    run();
    return Seconds(Clock::now() - start);
  }
};

// Times `ours` and `baseline` once per iteration, in alternating order, and reports medians.
void Pairs(benchmark::State& state, const Side& ours, const Side& baseline, int64_t rows) {
  std::vector<double> mine, theirs, ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (oursFirst) {
      a = ours.Time();
      b = baseline.Time();
    } else {
      b = baseline.Time();
      a = ours.Time();
    }
    oursFirst = !oursFirst;
    mine.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a);
  }
  state.counters["ours_ms"] = Median(mine) * 1e3;
  state.counters["baseline_ms"] = Median(theirs) * 1e3;
  state.counters["ratio"] = Median(ratios);
  if (rows > 0) state.counters["ours_us_per_row"] = Median(mine) * 1e6 / static_cast<double>(rows);
  state.SetLabel(QGuiApplication::platformName().toStdString());
}

// Tag names of 50 to 70 bytes that share long beginnings, as real tag paths do.
std::string TagName(int i) {
  static const char* const folders[] = {
      "levels\\b30\\bitmaps\\", "characters\\cyborg\\bitmaps\\", "scenery\\rocks\\boulders\\bitmaps\\",
      "weapons\\assault rifle\\fp\\bitmaps\\", "vehicles\\warthog\\bitmaps\\"};
  std::string name = folders[i % 5];
  name += "texture_detail_";
  const std::string number = std::to_string(i);
  const size_t length = 50 + static_cast<size_t>(i * 7 % 21);  // 50 to 70
  if (name.size() + number.size() < length) name.append(length - name.size() - number.size(), 'x');
  return name + number;
}

// Keeps the folder and the map's path together, so the folder object lives as long as anything
// that reads the path.
struct Synthetic {
  testsupport::MapFolder folder;
  QString path;
};

// One map per shape, built once: `tags` bitmap tags in shuffled order, one entry each, or one
// tag of `entries` entries.
const Synthetic& MapWith(int tags, int entries = 1) {
  static std::map<std::pair<int, int>, std::unique_ptr<Synthetic>> built;
  auto& slot = built[{tags, entries}];
  if (!slot) {
    std::vector<int> order(static_cast<size_t>(tags));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    testsupport::MapBuilder builder;
    for (const int i : order) builder.AddBitmap(TagName(i), entries);
    slot = std::make_unique<Synthetic>();
    slot->path = slot->folder.WriteMap(builder.Build());
  }
  return *slot;
}

// ---- the pointer walk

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

// ---- the window and the plain widgets

// Lets the event loop run, has the shown item views lay out (they do it in a timer of their
// own) and paints the window at once: what the user sees next.
void Settle(QWidget* top) {
  QCoreApplication::processEvents();
  QList<QAbstractItemView*> views = top->findChildren<QAbstractItemView*>();
  if (auto* view = qobject_cast<QAbstractItemView*>(top)) views << view;
  for (QAbstractItemView* view : views) {
    if (view->isVisible()) view->indexAt(QPoint(0, 0));
  }
  top->repaint();
  QCoreApplication::processEvents();
}

// The started application with its main window, and plain widgets beside it.
struct Gui {
  Gui() {
    fw::SetDialogs(dialogs);
    StartUp();
    window = Window1Instance();
    plainList.setFont(Tags().Widget()->font());
    plainList.resize(Tags().Widget()->size());
    plainList.show();
    plainCombo.setFont(Entries().Widget()->font());
    plainCombo.resize(Entries().Widget()->size());
    plainCombo.show();
    Settle(window->Widget());
  }
  fw::ListBox& Tags() const { return window->Find<fw::ListBox>("LbTags"); }
  fw::ComboBox& Entries() const { return window->Find<fw::ComboBox>("CbRef"); }
  void Open(const QString& path) {
    dialogs->AnswerOpen(fw::FileRef(path));
    window->MenuAction("FileOpenFile")->trigger();
  }

  std::shared_ptr<fw::ScriptedDialogs> dialogs = std::make_shared<fw::ScriptedDialogs>();
  std::shared_ptr<Window1> window;
  QListWidget plainList;
  QComboBox plainCombo;
};

std::unique_ptr<Gui> gGui;  // made by the first benchmark that needs it

Gui& TheGui() {
  if (!gGui) gGui = std::make_unique<Gui>();
  return *gGui;
}

// ---- benchmarks

void BM_Load(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const Synthetic& synthetic = MapWith(tags);
  {  // Both readers must build the same model.
    HaloPcMap map;
    map.f = fw::FileRef(synthetic.path);
    map.Reload();
    Model model;
    BaselineRead(synthetic.path, model);
    if (map.SortedPaths != model.SortedPaths || *map.TagByName != model.TagByName ||
        map.TagCache.size() != static_cast<size_t>(tags)) {
      state.SkipWithError("the readers disagree");
      return;
    }
  }
  std::unique_ptr<HaloPcMap> map;
  std::unique_ptr<Model> model;
  const Side reload{[&] {
                      map = std::make_unique<HaloPcMap>();
                      map->f = fw::FileRef(synthetic.path);
                    },
                    [&] {
                      map->Reload();
                      benchmark::DoNotOptimize(map->TagByName.get());
                    }};
  const Side walk{[&] { model = std::make_unique<Model>(); },
                  [&] {
                    BaselineRead(synthetic.path, *model);
                    benchmark::DoNotOptimize(model->TagByName.size());
                  }};
  Pairs(state, reload, walk, 0);
}

void BM_Open(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const Synthetic& synthetic = MapWith(tags);
  Gui& gui = TheGui();
  QListWidget& plain = gui.plainList;
  const Side open{[&] {
                    // From an empty list and no map.
                    gui.window->LoadedMap = std::make_shared<HaloPcMap>();
                    gui.Tags().DeleteAllRows();
                    Settle(gui.window->Widget());
                  },
                  [&] {
                    gui.Open(synthetic.path);
                    Settle(gui.window->Widget());
                  }};
  const Side addItems{[&] {
                        plain.clear();
                        Settle(&plain);
                      },
                      [&] {
                        Model model;
                        BaselineRead(synthetic.path, model);
                        QStringList rows;
                        rows.reserve(static_cast<qsizetype>(model.SortedPaths.size()));
                        for (const std::string& name : model.SortedPaths) rows << Window1::RowText(name);
                        plain.addItems(rows);
                        Settle(&plain);
                      }};
  Pairs(state, open, addItems, tags);
  if (gui.Tags().ListCount() != tags || plain.count() != tags ||
      gui.Tags().List(tags - 1) != plain.item(tags - 1)->text()) {
    state.SkipWithError("the lists disagree");
  }
}

// The baseline of a fill: a plain widget's addItems of the same rows, emptied before.
template <class Plain>
Side AddItems(Plain& plain, const QStringList& rows) {
  return {[&plain] {
            plain.clear();
            Settle(&plain);
          },
          [&plain, &rows] {
            plain.addItems(rows);
            Settle(&plain);
          }};
}

// The entry chooser's rows for a tag of `entries` entries.
QStringList EntryRows(int entries) {
  QStringList rows;
  for (int i = 0; i < entries; ++i) rows << "bitmap reflexive " + QString::number(i);
  return rows;
}

void BM_FillTags(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  QStringList rows;
  for (int i = 0; i < tags; ++i) rows << Window1::RowText(TagName(i));
  rows.sort();
  Gui& gui = TheGui();
  fw::ListBox& list = gui.Tags();
  QListWidget& plain = gui.plainList;
  const Side fill{[&] {
                    list.DeleteAllRows();
                    Settle(gui.window->Widget());
                  },
                  [&] {
                    for (const QString& row : rows) {
                      list.AddRow(row);
                      fw::Yield();
                    }
                    Settle(gui.window->Widget());
                  }};
  const Side addItems = AddItems(plain, rows);
  Pairs(state, fill, addItems, tags);
  if (list.ListCount() != tags || plain.count() != tags) state.SkipWithError("the lists disagree");
}

void BM_Choose(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const Synthetic& synthetic = MapWith(1, entries);
  Gui& gui = TheGui();
  gui.Open(synthetic.path);
  Settle(gui.window->Widget());
  const QStringList rows = EntryRows(entries);
  QComboBox& plain = gui.plainCombo;
  const Side choose{[&] {
                      gui.Tags().SetListIndex(-1);
                      gui.Entries().DeleteAllRows();
                      Settle(gui.window->Widget());
                    },
                    [&] {
                      gui.Tags().SetListIndex(0);
                      Settle(gui.window->Widget());
                    }};
  const Side addItems = AddItems(plain, rows);
  Pairs(state, choose, addItems, entries);
  if (gui.Entries().ListCount() != entries || plain.count() != entries ||
      gui.Entries().ListIndex() != -1) {
    state.SkipWithError("the choosers disagree");
  }
}

// Opening the entry chooser's drop-down on a tag of N entries, against the same on a plain
// QComboBox holding the same rows.
void BM_ChooserPopup(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const Synthetic& synthetic = MapWith(1, entries);
  Gui& gui = TheGui();
  gui.Open(synthetic.path);
  gui.Tags().SetListIndex(0);
  Settle(gui.window->Widget());
  QComboBox* ours = gui.Entries().ComboWidget();
  QComboBox& plain = gui.plainCombo;
  plain.clear();
  plain.addItems(EntryRows(entries));
  Settle(&plain);
  const auto popup = [](QComboBox* box) {
    return Side{[box] {
                  box->hidePopup();
                  Settle(box);
                },
                [box] {
                  box->showPopup();
                  Settle(box->view());
                }};
  };
  Pairs(state, popup(ours), popup(&plain), entries);
  ours->hidePopup();
  plain.hidePopup();
}

BENCHMARK(BM_Load)->Arg(10000)->Arg(65535)->Arg(200000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(10000)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(65535)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(200000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillTags)->Arg(10000)->Arg(200000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Choose)->Arg(100000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooserPopup)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gGui) {
    gGui.reset();
    ShutDown();
    fw::ShutdownFramework();
  }
  return 0;
}
