#include "map/FileTypes1.h"

namespace FileTypes1 {

namespace {

std::shared_ptr<fw::FileType> pMap;
std::shared_ptr<fw::FileType> pDds;

// Replaces the field with a new type, sets its four properties and registers it.
void Make(std::shared_ptr<fw::FileType>& field, const QString& name, const QString& extensions) {
  field = std::make_shared<fw::FileType>();
  field->SetName(name);
  field->SetExtensions(extensions);
  field->SetMacType("???");
  field->SetMacCreator("???");
  field->ToString();
}

}  // namespace

void Initialize() {
  Make(pMap, "map", ".map");
  Make(pDds, "dds", ".dds");
}

std::shared_ptr<fw::FileType> Map() { return pMap; }

void Release() {
  pMap.reset();
  pDds.reset();
}

}  // namespace FileTypes1
