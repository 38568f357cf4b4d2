// The shared main of the test programs: the test environment (fake home, XDG folders, system root) is
// set up before anything else runs, so no test can touch the real home.

#include "TestEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestEnv::base();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
