#pragma once
// A reference to a file or folder by path. Holds no open file.
#include <QString>
#include <memory>

#include "framework/BinaryStream.h"

namespace fw {

class FileRef {
 public:
  FileRef() = default;
  explicit FileRef(QString path);

  const QString& Path() const { return path_; }
  QString Name() const;
  FileRef Parent() const;
  // The child of this folder with exactly this name (no path separators allowed).
  FileRef Child(const QString& name) const;
  bool Exists() const;
  bool operator==(const FileRef& other) const { return path_ == other.path_; }

  // Open as a binary stream at position 0; throws IOError with the reason when it cannot.
  std::unique_ptr<BinaryStream> OpenAsBinaryFile(bool readWrite) const;
  // Open read-write with the writes staged: the new contents replace the file whole on Close;
  // a stream released without Close, or any failure before the commit, leaves the file as it
  // was. Throws IOError when it cannot.
  std::unique_ptr<BinaryStream> OpenAtomic() const;

 private:
  QString path_;
};

}  // namespace fw
