/*
 * Holds a cleaned path and derives names, neighbours and streams from it, leaving the actual
 * opening to BinaryStream and AtomicStream.
 */
#include "framework/FileRef.h"

#include <QDir>
#include <QFileInfo>

#include "framework/AtomicStream.h"
#include "framework/Errors.h"

namespace fw {

// Cleaning makes "a/./b" and "a/b" the same text, which operator== depends on since it compares
// paths only.
FileRef::FileRef(QString path) : path_(QDir::cleanPath(std::move(path))) {}

QString FileRef::Name() const { return QFileInfo(path_).fileName(); }

FileRef FileRef::Parent() const { return FileRef(QFileInfo(path_).absolutePath()); }

FileRef FileRef::Child(const QString& name) const {
  // Rejects names that would lead to this folder itself or out of it.
  if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
    throw IOError(QString("Not a file name: \"%1\"").arg(name).toStdString());
  }
  return FileRef(path_ + '/' + name);
}

bool FileRef::Exists() const { return QFileInfo::exists(path_); }

std::unique_ptr<BinaryStream> FileRef::OpenAsBinaryFile(bool readWrite) const {
  return BinaryStream::Open(path_, readWrite ? BinaryStream::Mode::ReadWrite
                                             : BinaryStream::Mode::ReadOnly);
}

std::unique_ptr<BinaryStream> FileRef::OpenAtomic() const { return AtomicStream::Open(path_); }

}  // namespace fw
