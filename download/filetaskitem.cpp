/*
 * Keeps the source and target under role keys in the base class's data, so the accessors convert
 * the stored value back to a string.
 */
#include "download/filetaskitem.h"

namespace Payload {

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    insert(SourceFile, source);
    insert(TargetFile, target);
}

QString FileTaskItem::source() const
{
    return value(SourceFile).toString();
}

QString FileTaskItem::target() const
{
    return value(TargetFile).toString();
}

} // namespace Payload
