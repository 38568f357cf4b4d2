// The main of the Qt test programs: an application on the offscreen platform unless the environment
// names another, so test discovery and CI need no display; the test environment is set up first.

#include "TestEnv.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestEnv::base();  // the fake home and system root before anything reads them
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
