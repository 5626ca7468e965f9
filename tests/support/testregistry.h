#pragma once

#include <QObject>
#include <functional>
#include <vector>

// Several QtTest classes in one executable: each test source registers its class with
// AW_TEST_CLASS(Name) and testmain.cpp runs them all (or those named with -class Name).
namespace testsupport {

struct TestEntry {
    const char *name;
    std::function<QObject *()> make;
};

std::vector<TestEntry> &testRegistry();

struct TestRegistrar {
    TestRegistrar(const char *name, std::function<QObject *()> make)
    {
        testRegistry().push_back({name, std::move(make)});
    }
};

} // namespace testsupport

#define AW_TEST_CLASS(Class) \
    static testsupport::TestRegistrar aw_registrar_##Class(#Class, [] { return new Class; });
