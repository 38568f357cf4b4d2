#include "ui/FileViewer.h"

#include "platform/PathText.h"
#include "platform/Trash.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace FileViewer {

namespace {

void openFolders(const std::vector<std::string>& paths)
{
    for (const std::string& folder : parentFolders(paths))
        QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(fileURI(folder))));
}

}  // namespace

std::string fileURI(const std::string& path) { return "file://" + Trash::encodePath(path); }

std::vector<std::string> parentFolders(const std::vector<std::string>& paths)
{
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        std::string folder = PathText::deletingLastComponent(path);
        if (folder.empty())
            continue;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

void activateFileViewerSelecting(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders(paths);
        return;
    }
    QStringList uris;
    for (const std::string& path : paths)
        uris << QString::fromLatin1(fileURI(path));  // percent-encoded: plain ASCII
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asked without waiting: a file manager that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, paths] {
        if (watcher->isError())
            openFolders(paths);
        watcher->deleteLater();
    });
}

}  // namespace FileViewer
