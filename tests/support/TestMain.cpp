// The shared main of the test programs: the test environment (fake home, XDG folders, system root) is
// set up before anything else runs, so no test can touch the real home, and put back after each test, so
// no test sees what another left behind.

#include "TestEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestEnv::base();
    testing::InitGoogleTest(&argc, argv);
    TestEnv::isolateEachTest();
    return RUN_ALL_TESTS();
}
