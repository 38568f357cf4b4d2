// Showing items in the file manager, and telling the user when no file manager can.

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "ui/FileViewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// PATH holds only a folder of ours for the test's length, with or without a stand-in for xdg-open
// that records its argument and ends with `status`.
struct Opener {
    std::string folder = TestEnv::makeFolder("bin");
    // Missing until the script has run, so its presence tells a test that the opener was called.
    // Members are set in the order declared: `folder` has to come before this one, and PATH is
    // read into `savedPath` before the constructor body replaces it.
    std::string calls = folder + "/calls";
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    explicit Opener(std::optional<int> status)
    {
        if (status) {
            // The script still runs once PATH is replaced: /bin/sh is given by its full path, and
            // echo is built into the shell.
            const std::string script = TestEnv::writeFile(
                folder + "/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + calls + "'\nexit " + std::to_string(*status) + "\n");
            chmod(script.c_str(), 0755);
        }
        setenv("PATH", folder.c_str(), 1);
    }
    ~Opener() { setenv("PATH", savedPath.c_str(), 1); }
};

bool fileManagerOnTheBus()
{
    // interface() is null without a connection, so isConnected() is asked first.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"));
}

// The alert shown within the time, if any.
QMessageBox* shownAlert(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Pumping events lets the end of the opener and the alert that follows be handled while
        // the test waits.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
    }
    return nullptr;
}

TEST(FileViewer, NoFileManagerIsToldWithThePathToCopy)
{
    // With a file manager on the bus the outcome would depend on the desktop and not on what PATH
    // holds.
    if (fileManagerOnTheBus())
        GTEST_SKIP() << "a file manager answers on this desktop";
    // The name mixes an accented letter in UTF-8, a space, % and @, which must reach the alert and
    // the clipboard unchanged.
    const std::string item = TestEnv::writeFile(TestEnv::makeFolder("reveal") + "/caf\xc3\xa9 %@.txt", "x");
    // The first round has no xdg-open to find; the second has one that starts and ends with 3.
    // Both must lead to the same alert.
    for (const std::optional<int> status : {std::optional<int>(), std::optional<int>(3)}) {
        const Opener opener(status);
        FileViewer::activateFileViewerSelecting({item});
        QMessageBox* alert = shownAlert(10000);
        ASSERT_NE(alert, nullptr) << (status ? "xdg-open failing" : "no xdg-open");
        EXPECT_EQ(alert->text().toStdString(), "Nenhum gerenciador de arquivos abriu");
        EXPECT_NE(alert->informativeText().toStdString().find(item), std::string::npos);
        EXPECT_TRUE(alert->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Emptied first, so that the path found below can have come only from the click.
        QGuiApplication::clipboard()->clear();
        QAbstractButton* copy = nullptr;
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == QStringLiteral("Copiar caminho"))
                copy = b;
        ASSERT_NE(copy, nullptr);
        copy->click();
        QApplication::processEvents();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), item);
        if (status) {
            // The opener was asked for the item's folder.
            const auto calls = FileIO::readFile(opener.calls);
            ASSERT_TRUE(calls.has_value());
            EXPECT_NE(calls->find("/reveal"), std::string::npos) << *calls;
        }
        EXPECT_EQ(shownAlert(0), nullptr);
    }
}

TEST(FileViewer, AFolderThatOpensIsNotReported)
{
    if (fileManagerOnTheBus())
        GTEST_SKIP() << "a file manager answers on this desktop";
    const std::string item = TestEnv::writeFile(TestEnv::makeFolder("opened") + "/a.txt", "x");
    const Opener opener(0);
    FileViewer::activateFileViewerSelecting({item});
    // The opener ran and ended well; no alert came.
    QElapsedTimer timer;
    timer.start();
    // Waiting for the record first makes the 300 ms below start after the script was called, so a
    // slow start is not taken for a missing alert.
    while (!FileIO::readFile(opener.calls) && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(FileIO::readFile(opener.calls).has_value());
    EXPECT_EQ(shownAlert(300), nullptr);
}

TEST(FileViewer, TheAlertListsEveryPathOnItsLine)
{
    const std::vector<std::string> paths {"/a/b", "/c/d e"};
    // One path to a line, with no newline after the last and no quoting of the space.
    EXPECT_EQ(FileViewer::pathsText(paths), "/a/b\n/c/d e");
    const auto alert = FileViewer::noFileManagerAlert(paths, nullptr);
    EXPECT_NE(alert->informativeText().indexOf(QStringLiteral("/a/b\n/c/d e")), -1);
    ASSERT_EQ(alert->buttons().size(), 2);
}

}  // namespace
