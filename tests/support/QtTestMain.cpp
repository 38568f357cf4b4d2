// The main of the Qt test programs: an application on the offscreen platform unless the environment
// names another, so test discovery and CI need no display; the test environment is set up first.

#include "TestEnv.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    TestEnv::base();  // the fake home and system root before anything reads them
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        testing::InitGoogleTest(&argc, argv);
        TestEnv::isolateEachTest();
        status = RUN_ALL_TESTS();
    }
    // A screen's scan or measurement that it let go of may still be running on its queue, as in the
    // application: end as the application does, without taking process-wide state apart under it
    // (the leak check that would run at exit runs here instead).
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0)
        return 1;
#endif
    std::fflush(nullptr);
    std::quick_exit(status);
}
