// The tag list and the entry chooser as the user sees them: long names that differ at their
// ends stay apart on screen, each row offers its whole name as a tooltip, and the chosen
// entry's number stays in sight.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QListView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

#include "WindowFixture.h"
#include "support/MapBuilder.h"

using namespace testsupport;

namespace {

class TagListViewTest : public WindowTest {
 protected:
  // The two rows' pixels, as the view paints them now (laid out first).
  static std::pair<QImage, QImage> Painted(QListView* view, const QModelIndex& a, const QModelIndex& b) {
    const QRect ra = view->visualRect(a), rb = view->visualRect(b);
    EXPECT_FALSE(ra.isEmpty());
    EXPECT_EQ(ra.size(), rb.size());
    const QImage shot = view->viewport()->grab().toImage();
    return {shot.copy(ra), shot.copy(rb)};
  }

  MapFolder folder;
};

TEST_F(TagListViewTest, LongNamesShowTheirStartAndEndAndTheirWholeTextAsTooltip) {
  const std::string stem = "levels\\b30\\characters\\cyborg\\bitmaps\\cyborg_armor_diffuse_";
  const QString first = QString::fromStdString(stem + "0001");
  const QString second = QString::fromStdString(stem + "0002");
  OpenPath(folder.WriteMap(MapBuilder().AddBitmap(stem + "0002", 2).AddBitmap(stem + "0001", 1).Build()));
  ASSERT_EQ(Rows(Tags()), QStringList({first, second})) << "a row's text is the whole name";

  QListView* view = Tags().ListWidget();
  const QModelIndex a = view->model()->index(0, 0), b = view->model()->index(1, 0);
  ASSERT_GT(QFontMetrics(view->font()).horizontalAdvance(first), view->viewport()->width())
      << "the names are wider than the list";

  // As the list paints them the two rows differ; cut at the right they would look alike.
  EXPECT_EQ(view->textElideMode(), Qt::ElideMiddle);
  const auto [shownA, shownB] = Painted(view, a, b);
  EXPECT_NE(shownA, shownB);
  view->setTextElideMode(Qt::ElideRight);
  const auto [rightA, rightB] = Painted(view, a, b);
  view->setTextElideMode(Qt::ElideMiddle);
  EXPECT_EQ(rightA, rightB) << "the fixture shows the fault it guards against";
  EXPECT_NE(shownA, rightA) << "the end of the name is shown";

  EXPECT_EQ(a.data(Qt::ToolTipRole).toString(), first);
  EXPECT_EQ(b.data(Qt::ToolTipRole).toString(), second);
  EXPECT_EQ(Tags().Widget()->toolTip(), "") << "the list itself has no tooltip";
  // Hovering over the second row shows its name.
  const QPoint at = view->visualRect(b).center();
  QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), second);
  QToolTip::hideText();

  // The tag is still found by its row: the second has two entries.
  Tags().SetListIndex(1);
  EXPECT_EQ(Entries().ListCount(), 2);
  EXPECT_EQ(dialogs->messages, QStringList());
}

TEST_F(TagListViewTest, TheChosenEntryShowsItsNumberWhenItsRowIsTooWide) {
  OpenPath(folder.WriteMap(MapBuilder().AddBitmap("many", 150, 4).Build()));
  Tags().SetListIndex(0);
  QComboBox* box = Entries().ComboWidget();
  QStyleOptionComboBox opt;
  opt.initFrom(box);
  const int field =
      box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
  ASSERT_GT(box->fontMetrics().horizontalAdvance("bitmap reflexive 149"), field - 2)
      << "the row is wider than the box shows";
  for (const int row : {14, 149}) {
    Entries().SetListIndex(row);
    EXPECT_EQ(Entries().Text(), "bitmap reflexive " + QString::number(row));
    const QString shown = Entries().ShownText();
    EXPECT_LE(box->fontMetrics().horizontalAdvance(shown), field - 2) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(" " + QString::number(row))) << shown.toStdString();
  }
}

}  // namespace
