#pragma once
// A kind of document: name, extensions, Mac file type and Mac creator. Once registered, its
// name serves as an open-file dialog filter.
#include <QString>
#include <QStringList>
#include <memory>

namespace fw {

class FileType {
 public:
  FileType() = default;
  ~FileType();
  FileType(const FileType&) = delete;
  FileType& operator=(const FileType&) = delete;

  // Setting a property takes a registered type off the register.
  void SetName(const QString& v);
  void SetExtensions(const QString& v);
  void SetMacType(const QString& v);
  void SetMacCreator(const QString& v);
  const QString& Name() const { return name_; }
  const QString& Extensions() const { return extensions_; }
  const QString& MacType() const { return macType_; }
  const QString& MacCreator() const { return macCreator_; }
  bool Registered() const { return registered_; }

  // Registers the type if it is not registered yet, and yields its name.
  QString ToString();

 private:
  void Unregister();
  QString name_, extensions_, macType_, macCreator_;
  bool registered_ = false;
};

// What the register holds of one file type.
struct RegisteredFileType {
  QString name, macCreator, macType, extensions;
};

namespace FileTypeRegistry {
const RegisteredFileType* Find(const QString& name);
int Count();
// "map (*.map)"; the bare name when no such type is registered.
QString DialogFilter(const QString& name);
}  // namespace FileTypeRegistry

}  // namespace fw
