/*
 * Checks how a FileType enters and leaves the global register. ToString puts it there once, the
 * setters take it off, and destroying the object removes it. Find and DialogFilter show the
 * outcome at each stage.
 */
#include "framework/FileType.h"

#include <gtest/gtest.h>

#include <functional>

using fw::FileType;
namespace Registry = fw::FileTypeRegistry;

namespace {

void Fill(FileType& t, const QString& name, const QString& ext) {
  t.SetName(name);
  t.SetExtensions(ext);
  t.SetMacType("TYPE");
  t.SetMacCreator("CRTR");
}

TEST(FileType, RegistersOnceWhenConvertedToText) {
  // Compared against a starting count, since the register is shared by the whole process.
  const int before = Registry::Count();
  {
    FileType t;
    EXPECT_FALSE(t.Registered());
    Fill(t, "tga", ".tga");
    EXPECT_EQ(Registry::Find("tga"), nullptr);
    EXPECT_EQ(Registry::DialogFilter("tga"), "tga");

    EXPECT_EQ(t.ToString(), "tga");
    EXPECT_EQ(t.ToString(), "tga");
    EXPECT_TRUE(t.Registered());
    EXPECT_EQ(Registry::Count(), before + 1);
    const fw::RegisteredFileType* r = Registry::Find("tga");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "tga");
    EXPECT_EQ(r->macCreator, "CRTR");
    EXPECT_EQ(r->macType, "TYPE");
    EXPECT_EQ(r->extensions, ".tga");
    EXPECT_EQ(Registry::DialogFilter("tga"), "tga (*.tga)");
  }
  // Released: off the register.
  EXPECT_EQ(Registry::Find("tga"), nullptr);
  EXPECT_EQ(Registry::Count(), before);
}

TEST(FileType, SettingAPropertyTakesItOffTheRegister) {
  // The name and extension setters repeat the values Fill has already given, so even an unchanged
  // value takes the type off.
  const std::function<void(FileType&)> setters[] = {
      [](FileType& t) { t.SetName("tgb"); },
      [](FileType& t) { t.SetExtensions(".tgb"); },
      [](FileType& t) { t.SetMacType("????"); },
      [](FileType& t) { t.SetMacCreator("????"); },
  };
  for (const auto& set : setters) {
    // A fresh object per setter: the previous one left the register when its scope ended.
    FileType t;
    Fill(t, "tgb", ".tgb");
    t.ToString();
    set(t);
    EXPECT_FALSE(t.Registered());
    EXPECT_EQ(Registry::Find("tgb"), nullptr);
    // Registered again with the new values.
    t.ToString();
    ASSERT_NE(Registry::Find(t.Name()), nullptr);
    EXPECT_EQ(Registry::Find(t.Name())->macType, t.MacType());
  }
}

TEST(FileType, FilterListsEveryExtension) {
  FileType t;
  Fill(t, "pics", ".png; .jpg");
  t.ToString();
  // The list is split at the semicolon and each part gets its own star: ".png; .jpg" gives "*.png
  // *.jpg".
  EXPECT_EQ(Registry::DialogFilter("pics"), "pics (*.png *.jpg)");
}

}  // namespace
