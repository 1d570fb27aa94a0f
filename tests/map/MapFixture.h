#pragma once
// Shared set-up of the map model tests: scripted dialogs, registered file types, a temporary
// folder, and a few hand-made maps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/Dialogs.h"
#include "map/FileTypes1.h"
#include "map/HaloPcMap.h"
#include "support/MapBuilder.h"

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs_ = std::make_shared<fw::ScriptedDialogs>();
    previous_ = fw::SetDialogs(dialogs_);
    FileTypes1::Initialize();
  }
  void TearDown() override {
    FileTypes1::Release();
    fw::SetDialogs(previous_);
  }

  // Writes bytes as level.map and opens it through the dialog.
  std::unique_ptr<HaloPcMap> Open(const std::string& bytes) {
    const QString path = dir_.Write("level.map", bytes);
    dialogs_->AnswerOpen(fw::FileRef(path));
    auto map = std::make_unique<HaloPcMap>();
    map->LoadMap();
    return map;
  }
  void Rewrite(const std::string& bytes) const { dir_.Write("level.map", bytes); }

  std::shared_ptr<fw::ScriptedDialogs> dialogs_;
  testsupport::MapFolder dir_;

 private:
  std::shared_ptr<fw::Dialogs> previous_;
};

// Inserts n bytes at the map's VertOffset and raises the header's IndexOffset and the index
// header's VertOffset by n, as an internalization does.
inline std::string InsertAtVertOffset(std::string bytes, int32_t n) {
  using testsupport::GetInt32;
  using testsupport::PutInt32;
  const int32_t index = GetInt32(bytes, 16);
  const int32_t vert = GetInt32(bytes, index + 20);
  bytes.insert(static_cast<size_t>(vert), testsupport::PixelPattern(n, 7));
  PutInt32(bytes, 16, index + n);
  PutInt32(bytes, index + n + 20, vert + n);
  return bytes;
}

// A tiny map with IndexOffset 100 and MapMagic 8 (so TagOffset 140 and Magic -132), VertOffset
// 64, and two bitmap tags: "alpha" with DataPointer 8 and ident 0x80000001, "beta" with
// DataPointer 40; names at 204 and 210.
inline std::string TinyMap() {
  using testsupport::PutInt32;
  std::string b(216, '\0');
  PutInt32(b, 16, 100);
  PutInt32(b, 100, 8);    // MapMagic
  PutInt32(b, 112, 2);    // TagCount
  PutInt32(b, 120, 64);   // VertOffset
  for (int i = 0; i < 2; ++i) {
    const int e = 140 + 32 * i;
    b.replace(static_cast<size_t>(e), 12, "mtib\xff\xff\xff\xff\xff\xff\xff\xff");
    PutInt32(b, e + 12, i == 0 ? static_cast<int32_t>(0x80000001u) : 7);
    PutInt32(b, e + 16, i == 0 ? 204 - 132 : 210 - 132);
    PutInt32(b, e + 20, i == 0 ? 8 : 40);
  }
  b.replace(204, 6, std::string("alpha\0", 6));
  b.replace(210, 5, std::string("beta\0", 5));
  return b;
}
