/*
 * Defines the destructor of the abstract output stream out of line.
 */
#include "archive/sequentialoutstream.h"

namespace Archive7z {

SequentialOutStream::~SequentialOutStream() = default;

} // namespace Archive7z
