#include "tools/log/lockhelper.h"

namespace vireo {
namespace logbook {

LockHelper::~LockHelper() = default;

} // namespace logbook
} // namespace vireo
