// Linked into every test program: points the SDK and the test helpers at the
// build tree before any test runs, unless the caller set them already.
#include <cstdlib>

#ifndef VANTSDK_TEST_BUILD_DIR
#error "VANTSDK_TEST_BUILD_DIR must name the build folder"
#endif

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("VANTSDK_BUILD_DIR", VANTSDK_TEST_BUILD_DIR, 0);
        setenv("VANTSDK_PLUGIN_PATH", VANTSDK_TEST_BUILD_DIR "/lib", 0);
    }
};

const TestEnvironment environment;

}  // namespace
