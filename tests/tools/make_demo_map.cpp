// Writes a demo map and its bitmaps.map into a folder, for trying the program by hand:
//   make_demo_map <folder> [more bitmap tags, for a long list]
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/MapBuilder.h"

using namespace testsupport;

int main(int argc, char** argv) {
  // Text that is not a number reads as 0, which adds no tags.
  const int more = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc < 2 || argc > 3 || more < 0 || more > 100000) {
    std::fprintf(stderr, "usage: %s <folder> [more bitmap tags, at most 100000]\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  // A tag of a class other than bitmap, which the program's tag list has to leave out.
  TagShape scenery;
  scenery.class1 = "scen";
  scenery.name = "scenery\\rocks\\boulder";
  TagShape inMap;
  inMap.name = "levels\\a10\\bitmaps\\hull_detail";
  // With the high byte of Flags zero, the pixels lie in the map itself: 2048 to 2176 and 2176 to
  // 2240, inside the builder's default 256 bytes behind the header.
  inMap.bitmaps = {{0x0000, MapBuilder::kHeaderSize, 128}, {0x0000, MapBuilder::kHeaderSize + 128, 64}};

  MapBuilder builder;
  builder.AddBitmap("ui\\hud\\bitmaps\\combined\\hud_msg_icons", 3, 4096)
      .AddBitmap("characters\\cyborg\\bitmaps\\cyborg_diffuse", 2, 16384)
      .Add(scenery)
      .AddBitmap("levels\\a10\\bitmaps\\floor_panels", 4, 8192)
      .Add(inMap)
      .AddBitmap("effects\\bitmaps\\particles\\spark", 1, 1024)
      .AddBitmap("sky\\bitmaps\\clouds_a10", 2, 32768)
      .AddBitmap("weapons\\assault rifle\\bitmaps\\assault rifle", 5, 2048);
  // Must match the AddBitmap calls above, 154624 bytes in all. If a call changes and this sum does
  // not, the last entries may point past the end of bitmaps.map.
  int64_t sharedBytes = 3 * 4096 + 2 * 16384 + 4 * 8192 + 1024 + 2 * 32768 + 5 * 2048;
  if (more > 0) {  // and a long entry list
    builder.AddBitmap("ui\\shell\\bitmaps\\sprite_sheet", 150, 64);
    sharedBytes += 150 * 64;
  }
  for (int i = 0; i < more; ++i) {
    const std::string n = std::to_string(i);
    // Spreads the tags over the folders b10 to b99; the number at the end of the name keeps each
    // one distinct.
    const std::string level = "levels\\b" + std::to_string(10 + i % 90);
    builder.AddBitmap(level + "\\bitmaps\\decals\\scorch_marks_" + n, 1 + i % 3, 256);
    sharedBytes += 256 * (1 + i % 3);
  }
  const BuiltMap map = builder.Build();
  try {
    WriteFile(QDir(folder).filePath("a10.map"), map.bytes);
    WriteFile(QDir(folder).filePath("bitmaps.map"), PixelPattern(sharedBytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The path goes to standard output only once both files are written; errors go to standard
  // error.
  std::printf("%s\n", qPrintable(QDir(folder).filePath("a10.map")));
  return 0;
}
