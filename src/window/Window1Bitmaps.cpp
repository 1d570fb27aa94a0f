// Window1's bitmap operations: choosing a tag and an entry, internalization, DDS injection.
// The file work lies in BitmapOps; here are the controls and the chosen-entry state.
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "framework/Dialogs.h"
#include "framework/Errors.h"
#include "framework/Int32.h"
#include "framework/Yield.h"
#include "map/BitmapEntry.h"
#include "map/BitmapOps.h"
#include "map/MapFormat.h"
#include "window/Window1.h"

namespace {

// Upper-case digits, no prefix, no leading zeros; a negative value as its 32-bit pattern.
QString Hex(int32_t value) { return QString::number(static_cast<uint32_t>(value), 16).toUpper(); }

// The map was replaced with the internalized one, but reading it again failed.
QString NotReadAgain(const fw::FileRef& map, const char* why) {
  QString reason = QString::fromUtf8(why);
  if (!reason.endsWith('.')) reason += '.';
  return QString("The pixel data were internalized and %1 was changed, but it cannot be read "
                 "again: %2")
      .arg(map.Name(), reason);
}

}  // namespace

void Window1::LbTags_Change(fw::Control&) {
  auto& tags = Find<fw::ListBox>("LbTags");
  if (tags.ListIndex() < 0) return;
  Find<fw::ComboBox>("CbRef").SetEnabled(true);
  Find<fw::RadioButton>("RbIntern").SetEnabled(false);
  Find<fw::BevelButton>("BtnInject").SetEnabled(false);

  const std::string name = TagName(tags.Text());
  const Tag* tag = LoadedMap->FindTag(TagKey(MapFormat::kBitmapClass, name));
  if (tag == nullptr) {
    throw std::logic_error("The map holds no bitmap tag named \"" + name + "\".");
  }
  // No more rows than the file holds entries, whatever the stored count says.
  const int32_t rows =
      BitmapOps::ReadEntryList(LoadedMap->f.value(), *tag, LoadedMap->Magic, *CurrentReflexive);

  auto& chooser = Find<fw::ComboBox>("CbRef");
  chooser.DeleteAllRows();
  for (int32_t i = 0; i < rows; ++i) {
    chooser.AddRow("bitmap reflexive " + QString::number(i));
    fw::Yield();
  }
}

void Window1::CbRef_Change(fw::Control& sender) {
  const int row = dynamic_cast<fw::ComboBox&>(sender).ListIndex();
  if (row < 0) return;
  auto& intern = Find<fw::RadioButton>("RbIntern");
  auto& inject = Find<fw::BevelButton>("BtnInject");
  intern.SetEnabled(true);
  inject.SetEnabled(true);

  const BitmapOps::EntryRead read = BitmapOps::ReadEntry(LoadedMap->f.value(), *CurrentReflexive, row);
  // What was read is taken in the order it was read, up to a field that could not be.
  if (read.fields >= 1) Offset = read.entry.PixelOffset;
  if (read.fields >= 2) {
    Size = read.entry.PixelSize;
    Find<fw::StaticText>("TxtLoc").SetText("Location: " + Hex(Offset));
    Find<fw::StaticText>("TxtSize").SetText("Size: " + QString::number(Size));
  }
  if (read.fields >= 3) {
    Flags = read.entry.Flags;
    // Internal first: an "Action" raised by the switch then finds nothing to do.
    Internal = read.entry.Internal();
    intern.SetValue(Internal);
  }
  if (!read.error.empty()) {
    // The entry could not be read whole: nothing may act on the state it would have set.
    intern.SetEnabled(false);
    inject.SetEnabled(false);
    throw fw::IOError(read.error);
  }
}

void Window1::RbIntern_Action(fw::Control& sender) {
  auto& button = dynamic_cast<fw::RadioButton&>(sender);
  if (!button.Value() || Internal || Find<fw::ComboBox>("CbRef").ListIndex() < 0) return;

  BitmapOps::InternalizeResult result;
  try {
    result = InternalizeBitmap(LoadedMap->f.value());
  } catch (...) {
    button.SetValue(false);  // nothing changed: the pixel data still lie in bitmaps.map
    throw;
  }
  if (result.Refused()) {
    button.SetValue(false);
    return;
  }

  // The map on disk is the new one from here on: the state and the model follow it, even when
  // a step after the commit failed.
  Internal = true;
  Offset = result.insertion;
  Flags = static_cast<int16_t>(Flags & 0x00FF);  // as the internalization left the entry
  CurrentReflexive->Offset = fw::Add32(CurrentReflexive->Offset, Size);
  Find<fw::StaticText>("TxtLoc").SetText("Location: " + Hex(result.insertion));
  QString said = QString::fromStdString(result.afterCommit);
  try {
    LoadedMap->Reload();
  } catch (const fw::IOError& e) {
    // The model then matches no file, so nothing acts on it until the map is opened again.
    said = (said.isEmpty() ? QString() : said + ' ') + NotReadAgain(LoadedMap->f.value(), e.what());
  }
  if (said.isEmpty()) {
    fw::CurrentDialogs().Message("successfully internalized", fw::MessageKind::Information);
  } else {
    fw::CurrentDialogs().Message(said);
  }
}

BitmapOps::ChosenEntry Window1::Chosen(const fw::FileRef& f) {
  const int row = Find<fw::ComboBox>("CbRef").ListIndex();
  return {f, LoadedMap->IndexOffset, BitmapEntries::EntryOffset(*CurrentReflexive, row),
          {Flags, Offset, Size}, LoadedMap->Stamp};
}

BitmapOps::InternalizeResult Window1::InternalizeBitmap(const fw::FileRef& f) {
  BitmapOps::InternalizeResult result = BitmapOps::Internalize(Chosen(f));
  if (result.Refused()) fw::CurrentDialogs().Message(QString::fromStdString(result.refusal));
  return result;
}

void Window1::BtnInject_Action(fw::Control&) {
  // Before a first DDS file is chosen, the dialog starts in the map's folder.
  const QString mapFolder = LoadedMap && LoadedMap->f ? LoadedMap->f->Parent().Path() : QString();
  const std::optional<fw::FileRef> dds = fw::CurrentDialogs().OpenFile("dds", mapFolder);
  if (!dds) return;
  const BitmapOps::InjectResult result =
      BitmapOps::InjectDds({*dds, Internal, Chosen(LoadedMap->f.value())});
  // Written into the map in place: the model's stamp follows, so the next operation passes.
  if (result.mapStamp) LoadedMap->Stamp = result.mapStamp;
  if (result.Refused()) fw::CurrentDialogs().Message(QString::fromStdString(result.refusal));
  if (!result.failure.empty()) fw::CurrentDialogs().Message(QString::fromStdString(result.failure));
}
