// Window1's bitmap operations: choosing a tag and an entry, internalization, DDS injection.
// The file work lies in BitmapOps; here are the controls and the chosen-entry state.
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "framework/Dialogs.h"
#include "framework/Int32.h"
#include "framework/Yield.h"
#include "map/BitmapEntry.h"
#include "map/MapFormat.h"
#include "window/BitmapOps.h"
#include "window/Window1.h"

namespace {

// Upper-case digits, no prefix, no leading zeros; a negative value as its 32-bit pattern.
QString Hex(int32_t value) { return QString::number(static_cast<uint32_t>(value), 16).toUpper(); }

QString Text(const std::exception& e) { return QString::fromStdString(e.what()); }

}  // namespace

void Window1::LbTags_Change(fw::Control&) {
  auto& tags = Find<fw::ListBox>("LbTags");
  if (tags.ListIndex() < 0) return;
  Find<fw::ComboBox>("CbRef").SetEnabled(true);
  Find<fw::RadioButton>("RbIntern").SetEnabled(false);
  Find<fw::BevelButton>("BtnInject").SetEnabled(false);

  auto map = LoadedMap->f.value().OpenAsBinaryFile(false);
  map->LittleEndian = true;
  const std::string key = std::string(MapFormat::kBitmapClass) + ":" + TagName(tags.Text());
  const Tag* tag = LoadedMap->FindTag(key);
  if (tag == nullptr) {
    throw std::logic_error("The map holds no bitmap tag named \"" + key.substr(5) + "\".");
  }
  *CurrentReflexive = BitmapEntries::ReadList(*map, *tag, LoadedMap->Magic);

  auto& chooser = Find<fw::ComboBox>("CbRef");
  chooser.DeleteAllRows();
  // No more rows than the file holds entries, whatever the stored count says.
  const int32_t rows = BitmapEntries::CountInFile(*CurrentReflexive, map->Length());
  for (int32_t i = 0; i < rows; ++i) {
    chooser.AddRow("bitmap reflexive " + QString::number(i));
    fw::Yield();
  }
  map->Close();
}

void Window1::CbRef_Change(fw::Control& sender) {
  const int row = dynamic_cast<fw::ComboBox&>(sender).ListIndex();
  if (row < 0) return;
  auto& intern = Find<fw::RadioButton>("RbIntern");
  auto& inject = Find<fw::BevelButton>("BtnInject");
  intern.SetEnabled(true);
  inject.SetEnabled(true);
  try {
    // Read-only: choosing writes nothing, so a map that cannot be written can be browsed.
    auto map = LoadedMap->f.value().OpenAsBinaryFile(false);
    map->LittleEndian = true;
    const BitmapEntry entry = BitmapEntries::Read(*map, *CurrentReflexive, row);
    Offset = entry.PixelOffset;
    Size = entry.PixelSize;
    Find<fw::StaticText>("TxtLoc").SetText("Location: " + Hex(Offset));
    Find<fw::StaticText>("TxtSize").SetText("Size: " + QString::number(Size));
    // Internal first: an "Action" raised by the switch then finds nothing to do.
    Internal = entry.Internal();
    intern.SetValue(Internal);
    map->Close();
  } catch (...) {
    // The entry could not be read: nothing may act on the state it would have set.
    intern.SetEnabled(false);
    inject.SetEnabled(false);
    throw;
  }
}

void Window1::RbIntern_Action(fw::Control& sender) {
  auto& button = dynamic_cast<fw::RadioButton&>(sender);
  if (!button.Value() || Internal || Find<fw::ComboBox>("CbRef").ListIndex() < 0) return;

  int32_t insertion = 0;
  std::exception_ptr afterCommit;
  try {
    insertion = InternalizeBitmap(LoadedMap->f.value());
  } catch (const BitmapOps::CommittedWithError& e) {
    insertion = e.insertion;
    afterCommit = std::current_exception();
  } catch (...) {
    button.SetValue(false);  // nothing changed: the pixel data still lie in bitmaps.map
    throw;
  }
  if (insertion == 0) {
    button.SetValue(false);
    return;
  }

  // The map on disk is the new one from here on: the state and the model follow it, even when
  // the commit reported an error after it had replaced the file.
  Internal = true;
  Offset = insertion;
  CurrentReflexive->Offset = fw::Add32(CurrentReflexive->Offset, Size);
  Find<fw::StaticText>("TxtLoc").SetText("Location: " + Hex(insertion));
  LoadedMap->Reload();
  if (afterCommit) std::rethrow_exception(afterCommit);
  fw::CurrentDialogs().Message("successfully internalized");
}

int32_t Window1::InternalizeBitmap(const fw::FileRef& f) {
  const int row = Find<fw::ComboBox>("CbRef").ListIndex();
  const BitmapOps::InternalizeRequest request{
      f, LoadedMap->IndexOffset, Offset, Size, BitmapEntries::EntryOffset(*CurrentReflexive, row)};
  try {
    return BitmapOps::Internalize(request);
  } catch (const BitmapOps::Refused& e) {
    fw::CurrentDialogs().Message(Text(e));
    return 0;
  }
}

void Window1::BtnInject_Action(fw::Control&) {
  const std::optional<fw::FileRef> dds = fw::CurrentDialogs().OpenFile("dds");
  if (!dds) return;
  try {
    BitmapOps::InjectDds({*dds, LoadedMap->f.value(), Internal, Offset, Size});
  } catch (const BitmapOps::Refused& e) {
    fw::CurrentDialogs().Message(Text(e));
  }
}
