#include "framework/Dialogs.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  auto scripted = std::make_shared<fw::ScriptedDialogs>();
  scripted->AnswerOpen(fw::FileRef("/tmp/a.map"));
  scripted->AnswerOpen(std::nullopt);
  scripted->AnswerOpen(fw::FileRef("/tmp/b.dds"));
  int whileOpenCalls = 0;
  scripted->whileOpen = [&] { ++whileOpenCalls; };
  const auto previous = fw::SetDialogs(scripted);

  fw::Dialogs& d = fw::CurrentDialogs();
  EXPECT_EQ(d.OpenFile("map"), fw::FileRef("/tmp/a.map"));
  EXPECT_EQ(d.OpenFile("map"), std::nullopt);
  EXPECT_EQ(d.OpenFile("dds"), fw::FileRef("/tmp/b.dds"));
  EXPECT_EQ(d.OpenFile("map"), std::nullopt) << "an empty queue cancels";
  d.Message("first");
  d.Message("second", fw::MessageKind::Information);
  EXPECT_EQ(scripted->openFilters, QStringList({"map", "map", "dds", "map"}));
  EXPECT_EQ(scripted->messages, QStringList({"first", "second"}));
  EXPECT_EQ(scripted->messageKinds, QList<fw::MessageKind>({fw::MessageKind::Warning, fw::MessageKind::Information}))
      << "a message warns unless told otherwise";
  EXPECT_EQ(whileOpenCalls, 4);

  EXPECT_EQ(fw::SetDialogs(previous), scripted);
  // Installing nothing installs dialogs that cancel.
  const auto mine = fw::SetDialogs(nullptr);
  EXPECT_EQ(fw::CurrentDialogs().OpenFile("map"), std::nullopt);
  fw::SetDialogs(mine);
}

}  // namespace
