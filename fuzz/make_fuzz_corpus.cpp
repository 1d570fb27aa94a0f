// Writes the fuzzer's starting corpus: small synthetic maps of several shapes, one file each.
// Usage: make_fuzz_corpus <folder>
#include <QDir>
#include <QString>
#include <cstdio>
#include <limits>

#include "support/MapBuilder.h"

using testsupport::MapBuilder;
using testsupport::TagShape;

namespace {

TagShape Tag(const std::string& class1, const std::string& name, std::vector<testsupport::BitmapShape> bitmaps = {}) {
  TagShape t;
  t.class1 = class1;
  t.name = name;
  t.bitmaps = std::move(bitmaps);
  return t;
}

// Each call starts a fresh builder, so no starter inherits another's tags or overrides.
MapBuilder Small() { return MapBuilder().InMapPixels(16).VertexBytes(32); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // mkpath also succeeds when the folder already exists, so a rerun passes here.
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }

  // Both tags hold one real entry while their count is overridden, with 2147483647 here and -1
  // below.
  TagShape counted = Tag("bitm", "levels\\counted", {{0x0100, 0, 64}});
  counted.countOverride = std::numeric_limits<int32_t>::max();
  TagShape negative = Tag("bitm", "levels\\negative", {{0, 2048, 16}});
  negative.countOverride = -1;

  // Each starter bends one thing. In mixed-classes, b precedes a, so file order differs from
  // sorted order, and mtib is bitm reversed, as class codes are stored back to front. In names,
  // the two equal names compete for one look-up key. The magic 0x7FFFFFF0 lies 15 below the int32
  // maximum, so an address 16 or more above it wraps negative. The tag counts 2147483647 and -5
  // disagree with the single record present.
  const std::vector<std::pair<const char*, MapBuilder>> starters = {
      {"empty-index", Small()},
      {"one-bitmap", Small().AddBitmap("levels\\test\\bitmaps\\rock")},
      {"mixed-classes", Small()
                            .Add(Tag("scnr", "levels\\test\\scenario"))
                            .AddBitmap("levels\\b", 2)
                            .Add(Tag("snd!", "sound\\wind"))
                            .AddBitmap("levels\\a", 3, 128)
                            .Add(Tag("mtib", "backwards"))},
      {"in-map-pixels", Small().Add(Tag("bitm", "inside", {{0, 2048, 16}, {0x0100, 16, 32}}))},
      {"names", Small().AddBitmap("").AddBitmap("\x80\xff high").AddBitmap("same").AddBitmap("same")},
      {"entry-counts", Small().Add(counted).Add(negative)},
      {"magic-top", Small().MapMagic(0x7FFFFFF0).AddBitmap("wraps", 2)},
      {"magic-negative", Small().MapMagic(std::numeric_limits<int32_t>::min()).AddBitmap("neg")},
      {"huge-tag-count", Small().AddBitmap("first").TagCount(std::numeric_limits<int32_t>::max())},
      {"negative-tag-count", Small().AddBitmap("never").TagCount(-5)},
  };
  // The starter's name becomes the file name, so names must stay unique.
  for (const auto& [name, builder] : starters) {
    testsupport::WriteFile(QDir(folder).filePath(QString(name) + ".map"), builder.Build().bytes);
  }
  return 0;
}
