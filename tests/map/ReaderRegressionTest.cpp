// Damaged inputs run through the whole read, as the fuzzer runs them: the model, then every
// listed tag's entry list and entries. Inputs the fuzzer finds are added here as rows.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/ExerciseMap.h"
#include "support/MapBuilder.h"

using testsupport::BuiltMap;
using testsupport::MapBuilder;
using testsupport::PutInt32;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The last three fields count distinct listed names, rows whose entry list could not be read, and
// entries read. A failed load leaves all three at 0, since ExerciseMap returns at once.
struct Row {
  const char* what;
  std::function<std::string()> bytes;
  bool loaded;
  int rows;
  int listErrors;
  long long entries;
};

// Two bitmap tags with 2 and 3 entries; `change` edits the built bytes.
std::function<std::string()> Edited(std::function<void(const BuiltMap&, std::string&)> change) {
  // The edit is captured by value because the returned function outlives this call. The map is
  // built when a row runs, not while kRows is set up.
  return [change] {
    const BuiltMap m = MapBuilder().AddBitmap("one", 2).AddBitmap("two", 3).Build();
    std::string b = m.bytes;
    change(m, b);
    return b;
  };
}

const Row kRows[] = {
    {"empty file", [] { return std::string(); }, false, 0, 0, 0},
    {"header only, index at 0 with no room for entries",
     [] { return std::string(20, '\0'); }, true, 0, 0, 0},
    {"intact", Edited([](const BuiltMap&, std::string&) {}), true, 2, 0, 5},
    {"entry list address outside the file", Edited([](const BuiltMap& m, std::string& b) {
       // Translates to offset -4. The list itself still reads, but none of its entries count as
       // inside the file, so the other tag's 3 remain.
       PutInt32(b, m.dataOffset[0] + 100, m.magic - 4);
     }),
     true, 2, 0, 3},
    {"entry count larger than the file holds", Edited([](const BuiltMap& m, std::string& b) {
       // The count is cut down to what fits in the file, which is still 3 entries.
       PutInt32(b, m.dataOffset[1] + 96, kMax);
     }),
     true, 2, 0, 2 + 3},
    {"entry count negative", Edited([](const BuiltMap& m, std::string& b) {
       PutInt32(b, m.dataOffset[0] + 96, -7);
     }),
     true, 2, 0, 3},
    {"tag data past the end", Edited([](const BuiltMap& m, std::string& b) {
       const int64_t e = m.indexOffset + 40;
       // Translates to the file's length, so reading the list fails and the 3 entries of the other
       // tag are left.
       PutInt32(b, e + 20, static_cast<int32_t>(static_cast<int64_t>(b.size()) + m.magic));
     }),
     true, 2, 1, 3},
    {"tag data at the top of the range, so + 96 wraps", Edited([](const BuiltMap& m, std::string& b) {
       const int64_t e = m.indexOffset + 40 + 32;
       // Offset kMax - 50 plus 96 passes the top of the range and wraps to -2147483603, which must
       // end in a list error.
       PutInt32(b, e + 20, fw::Add32(kMax - 50, m.magic));
     }),
     true, 2, 1, 2},
    {"both tags share one name", Edited([](const BuiltMap& m, std::string& b) {
       // Three bytes replace three, so no offset moves. The shared name leads to the later tag,
       // hence one row and 3 entries.
       b.replace(static_cast<size_t>(m.nameOffset[1]), 3, "one");
     }),
     true, 1, 0, 3},
    {"huge tag count runs over the names and tag data", Edited([](const BuiltMap& m, std::string& b) {
       PutInt32(b, m.indexOffset + 12, kMax);
     }),
     false, 0, 0, 0},
    {"every name starts at one long run without a zero byte",
     [] {
       MapBuilder builder;
       for (int i = 0; i < 20; ++i) builder.AddBitmap(std::to_string(i));
       const BuiltMap m = builder.Build();
       std::string b = m.bytes;
       std::fill(b.begin() + m.nameOffset[0], b.end(), 'x');
       // All 20 names start at the same byte, and nothing from there to the end of the file
       // terminates them.
       for (int i = 0; i < 20; ++i) PutInt32(b, m.indexOffset + 40 + 32 * i + 16, fw::Add32(m.nameOffset[0], m.magic));
       return b;
     },
     false, 0, 0, 0},
};

TEST(ReaderRegression, DamagedInputsEndInAnErrorOrAModel) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    testsupport::MapFolder dir;
    const testsupport::Exercised got = testsupport::ExerciseMap(dir.Write("input.map", row.bytes()));
    EXPECT_EQ(got.broken, "");
    EXPECT_EQ(got.loaded, row.loaded) << got.loadError;
    if (!row.loaded) {
      EXPECT_EQ(got.loadError.rfind("input.map is damaged: ", 0), 0u)
          << got.loadError;
    }
    EXPECT_EQ(got.rows, row.rows);
    EXPECT_EQ(got.listErrors, row.listErrors);
    EXPECT_EQ(got.entries, row.entries);
  }
}

}  // namespace
