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
  // The installed dialogs are shared by the whole process, so the earlier ones are kept to be put
  // back below.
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
  // Four OpenFile calls count, including the one with an empty queue; the two messages don't.
  EXPECT_EQ(whileOpenCalls, 4);

  EXPECT_EQ(fw::SetDialogs(previous), scripted);
  // Installing nothing installs dialogs that cancel.
  const auto mine = fw::SetDialogs(nullptr);
  EXPECT_EQ(fw::CurrentDialogs().OpenFile("map"), std::nullopt);
  fw::SetDialogs(mine);
}

TEST(ScriptedDialogs, EachTypeStartsWhereItsLastFileWasChosenElseInTheFallback) {
  fw::ScriptedDialogs d;
  struct Step {
    const char* type;
    const char* fallback;
    std::optional<const char*> answer;  // nothing: cancelled
    const char* startsIn;
  };
  const Step steps[] = {
      {"map", "", "/maps/a/one.map", ""},                       // nothing chosen yet: the platform's
      {"dds", "/maps/a", std::nullopt, "/maps/a"},              // no DDS yet: the fallback
      {"dds", "/maps/a", "/images/x.dds", "/maps/a"},
      {"dds", "/maps/b", "/images/sub/y.dds", "/images"},       // the last DDS wins over the fallback
      {"map", "/elsewhere", std::nullopt, "/maps/a"},           // each type keeps its own
      {"map", "", "/maps/b/two.map", "/maps/a"},                // a cancel kept it
      {"map", "", std::nullopt, "/maps/b"},
      {"dds", "", std::nullopt, "/images/sub"},
  };
  // All answers are queued before the first dialog, one per step with cancels included, so the
  // queue stays in line with the steps.
  for (const Step& s : steps) d.AnswerOpen(s.answer ? std::optional(fw::FileRef(*s.answer)) : std::nullopt);
  QStringList expected;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.type) + " from " + s.fallback);
    // Asked before OpenFile, since a chosen file moves the remembered folder: step four starts in
    // /images, and its answer makes /images/sub the start of the last step.
    EXPECT_EQ(d.StartFolder(s.type, s.fallback), s.startsIn);
    d.OpenFile(s.type, s.fallback);
    expected << s.startsIn;
  }
  EXPECT_EQ(d.openFolders, expected) << "each dialog was given its start folder";
  EXPECT_EQ(d.openFilters.size(), d.openFolders.size());
}

}  // namespace
