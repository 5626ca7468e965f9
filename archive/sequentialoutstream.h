#pragma once

#include "archive/archive7z.h"
#include "archive/refcounted.h"

namespace Archive7z {

// Where the data of one item goes; handed out by the extract callback.
class SequentialOutStream : public RefCounted
{
public:
    ~SequentialOutStream() override;

    virtual Result Write(const void *data, quint32 size, quint32 *processedSize) = 0;
};

} // namespace Archive7z
