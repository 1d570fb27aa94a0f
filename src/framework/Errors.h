#pragma once
#include <stdexcept>
#include <string>

namespace fw {

// A file could not be opened, read or written. The text says which file and why.
class IOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read fell outside the file: the file is damaged (or not what it claims to be).
class DamagedFileError : public IOError {
 public:
  using IOError::IOError;
};

}  // namespace fw
