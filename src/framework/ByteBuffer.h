#pragma once
#include <string>

namespace fw {

// Raw bytes between a raw read and a raw write; no text encoding.
using ByteBuffer = std::string;

}  // namespace fw
