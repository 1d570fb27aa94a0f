/*
 * Keeps a process-wide list of file types, each entry a copy of the type's properties tagged with
 * its owner. ToString adds the entry, and setters and the destructor remove it, so a registered
 * copy cannot differ from its owner.
 */
#include "framework/FileType.h"

#include <vector>

namespace fw {

namespace {

struct Entry {
  const FileType* owner;
  RegisteredFileType type;
};

// Never destroyed, so a type released during static destruction still finds it.
std::vector<Entry>& Register() {
  static auto* entries = new std::vector<Entry>;
  return *entries;
}

}  // namespace

FileType::~FileType() { Unregister(); }

void FileType::Unregister() {
  if (!registered_) return;
  auto& entries = Register();
  // Matched by address, so another type with the same name stays registered.
  std::erase_if(entries, [this](const Entry& e) { return e.owner == this; });
  registered_ = false;
}

void FileType::SetName(const QString& v) { Unregister(); name_ = v; }
void FileType::SetExtensions(const QString& v) { Unregister(); extensions_ = v; }
void FileType::SetMacType(const QString& v) { Unregister(); macType_ = v; }
void FileType::SetMacCreator(const QString& v) { Unregister(); macCreator_ = v; }

QString FileType::ToString() {
  if (!registered_) {
    Register().push_back({this, {name_, macCreator_, macType_, extensions_}});
    registered_ = true;
  }
  return name_;
}

namespace FileTypeRegistry {

// The first registered type of that name wins. The pointer leads into the vector, so use it before
// any type is registered or removed.
const RegisteredFileType* Find(const QString& name) {
  for (const Entry& e : Register()) {
    if (e.type.name == name) return &e.type;
  }
  return nullptr;
}

int Count() { return static_cast<int>(Register().size()); }

QString DialogFilter(const QString& name) {
  const RegisteredFileType* type = Find(name);
  if (type == nullptr) return name;
  QStringList patterns;
  // Extensions ".map; .bak" under the name "map" give "map (*.map *.bak)".
  for (const QString& ext : type->extensions.split(';', Qt::SkipEmptyParts)) {
    patterns << "*" + ext.trimmed();
  }
  return QString("%1 (%2)").arg(name, patterns.join(' '));
}

}  // namespace FileTypeRegistry

}  // namespace fw
