/*
 * Checks path handling and opening in FileRef against real files in a temporary folder: parents,
 * children and differently spelled paths must compare equal, and opening must yield a stream in a
 * known state.
 */
#include "framework/FileRef.h"

#include <gtest/gtest.h>

#include <QDir>

#include "framework/Errors.h"
#include "support/MapBuilder.h"

using fw::FileRef;
using testsupport::MapFolder;

namespace {

TEST(FileRef, ParentChildAndExists) {
  MapFolder dir;
  const QString mapPath = dir.Write("level.map", "map bytes");
  const FileRef map(mapPath);
  EXPECT_EQ(map.Name(), "level.map");
  EXPECT_TRUE(map.Exists());

  const FileRef folder = map.Parent();
  EXPECT_EQ(folder.Path(), QDir::cleanPath(dir.Path("")));
  EXPECT_TRUE(folder.Exists());
  EXPECT_EQ(folder.Child("level.map"), map);

  // A reference may name a file that is not there yet. Exists looks again on each call, so the
  // same object turns true after the write.
  const FileRef shared = folder.Child("bitmaps.map");
  EXPECT_EQ(shared.Name(), "bitmaps.map");
  EXPECT_FALSE(shared.Exists());
  dir.WriteShared("pixels");
  EXPECT_TRUE(shared.Exists());
  // Exact names: another letter case is another file.
  EXPECT_FALSE(folder.Child("Bitmaps.map").Exists());

  // The same file however the path is spelled.
  EXPECT_EQ(FileRef(dir.Path("sub/../level.map")), map);
  EXPECT_EQ(FileRef(dir.Path("./level.map")).Parent(), folder);
}

TEST(FileRef, ChildNeedsAPlainName) {
  const FileRef folder(QDir::tempPath());
  // Child takes one path component: empty, nested, dot and absolute names raise IOError.
  for (const char* bad : {"", "a/b", "..", ".", "/etc"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(folder.Child(bad), fw::IOError);
  }
}

TEST(FileRef, OpensAsBinaryStreamAtPositionZero) {
  MapFolder dir;
  const FileRef ref(dir.Write("level.map", "\x01\x02\x03\x04"));
  for (const bool readWrite : {false, true}) {
    SCOPED_TRACE(readWrite);
    auto s = ref.OpenAsBinaryFile(readWrite);
    EXPECT_EQ(s->Writable(), readWrite);
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(s->Length(), 4);
    EXPECT_EQ(s->FileName(), "level.map");
    s->LittleEndian = true;
    // Bytes 01 02 03 04 read lowest first give 0x04030201.
    EXPECT_EQ(s->ReadInt32(), 0x04030201);
    s->Close();
  }
  EXPECT_THROW(FileRef(dir.Path("gone.map")).OpenAsBinaryFile(false), fw::IOError);
}

}  // namespace
