/*
 * Follows the map and dds file types from Initialize to Release, comparing the register's contents
 * at each stage. The test holds its own pointer to the map type to show that Release gives up
 * ownership without destroying what others hold.
 */
#include "map/FileTypes1.h"

#include <gtest/gtest.h>

namespace Registry = fw::FileTypeRegistry;

namespace {

TEST(FileTypes1, RegistersMapAndDdsUntilReleased) {
  EXPECT_EQ(FileTypes1::Map(), nullptr) << "nothing before Initialize";
  const int before = Registry::Count();
  FileTypes1::Initialize();
  EXPECT_EQ(Registry::Count(), before + 2);

  struct Expected {
    const char* name;
    const char* extensions;
  };
  for (const Expected e : {Expected{"map", ".map"}, Expected{"dds", ".dds"}}) {
    SCOPED_TRACE(e.name);
    const fw::RegisteredFileType* r = Registry::Find(e.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, e.name);
    EXPECT_EQ(r->extensions, e.extensions);
    EXPECT_EQ(r->macType, "???");
    EXPECT_EQ(r->macCreator, "???");
    EXPECT_EQ(Registry::DialogFilter(e.name), QString("%1 (*%2)").arg(e.name, e.extensions));
  }

  // This copy shares ownership, so the type outlives Release below; nothing here holds dds, which
  // leaves the register at once.
  auto map = FileTypes1::Map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(FileTypes1::Map(), map) << "the same object on every call";
  EXPECT_EQ(map->Name(), "map");
  EXPECT_EQ(map->ToString(), "map");
  EXPECT_EQ(Registry::Count(), before + 2) << "converting again registers nothing new";

  // Released at shutdown: a type still held elsewhere stays registered until let go.
  FileTypes1::Release();
  EXPECT_EQ(FileTypes1::Map(), nullptr);
  EXPECT_EQ(Registry::Find("dds"), nullptr);
  EXPECT_NE(Registry::Find("map"), nullptr);
  // Dropping the last owner destroys the type, and that unregisters it.
  map.reset();
  EXPECT_EQ(Registry::Find("map"), nullptr);
  EXPECT_EQ(Registry::Count(), before);
}

}  // namespace
