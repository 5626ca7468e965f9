/*
 * Keeps the test list in a function-local static, so registrars can use it during static
 * initialization.
 */
#include "tests/support/testregistry.h"

namespace testsupport {

std::vector<TestEntry> &testRegistry()
{
    static std::vector<TestEntry> entries;
    return entries;
}

} // namespace testsupport
