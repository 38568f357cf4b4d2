/*
 * Asks a file manager on the session bus to show items, and steps down through two fallbacks when
 * that fails. activateFileViewerSelecting makes the bus call; a missing bus or an error reply
 * leads to openFolders, which starts one xdg-open per distinct parent folder. A missing opener, or
 * any process that fails, leads to one alert whose first button copies the paths. Results arrive
 * later through the event loop, so the callbacks carry their own copy of the paths.
 */
#include "ui/FileViewer.h"

#include "platform/PathText.h"
#include "platform/Trash.h"
#include "text/Localization.h"
#include "ui/UI.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace FileViewer {

namespace {

// Tells the user once that none of the folders could be opened.
void reportNoFileManager(const std::vector<std::string>& paths)
{
    auto alert = noFileManagerAlert(paths, QApplication::activeWindow());
    // Read before the alert is moved into beginSheet, after which the pointer can no longer be
    // relied on.
    QWidget* window = alert->parentWidget();
    UI::beginSheet(std::move(alert), window, [paths](int index) {
        // Index 0 is "Copiar caminho", by the button order in noFileManagerAlert; the two must
        // change together.
        if (index == 0)
            copyPaths(paths);
    });
}

// Opens each item's folder with the desktop's default handler (xdg-open). Its exit status is waited
// for, so a desktop with no file manager at all is reported instead of doing nothing.
void openFolders(const std::vector<std::string>& paths)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        reportNoFileManager(paths);
        return;
    }
    const std::vector<std::string> folders = parentFolders(paths);
    // Shared by the callbacks of all the processes, which outlive this function. With three
    // folders the count goes 3, 2, 1, 0, and the callback that reaches 0 reports, so several
    // failures still give a single alert.
    auto pending = std::make_shared<size_t>(folders.size());
    auto failed = std::make_shared<bool>(false);
    for (const std::string& folder : folders) {
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(opener);
        process->setArguments({QString::fromLatin1(fileURI(folder))});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        const auto done = [process, pending, failed, paths](bool ok) {
            // Deferred because this runs inside a signal of the process itself.
            process->deleteLater();
            *failed = *failed || !ok;
            if (--*pending == 0 && *failed)
                reportNoFileManager(paths);
        };
        QObject::connect(process, &QProcess::finished, process,
                         [process, done](int code, QProcess::ExitStatus status) {
                             done(status == QProcess::NormalExit && code == 0);
                             // Each process may lower the count only once, so its connections are
                             // dropped as soon as it has reported.
                             process->disconnect();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
            // A process that fails to start never emits finished, so it is counted here. A crash
            // emits finished as well and is counted there as a failure.
            if (error == QProcess::FailedToStart) {
                done(false);
                process->disconnect();
            }
        });
        process->start();
    }
}

}  // namespace

std::unique_ptr<QMessageBox> noFileManagerAlert(const std::vector<std::string>& paths, QWidget* parent)
{
    auto alert = UI::alert("Nenhum gerenciador de arquivos abriu",
                           L("Não há um gerenciador de arquivos para mostrar:\n%@", pathsText(paths)),
                           UI::AlertStyle::warning, {"Copiar caminho", "OK"}, parent);
    // Index 1 is "OK": cancelling must not land on index 0, which copies.
    UI::setCancelButton(*alert, 1);
    // The path can also be selected and copied by hand.
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return alert;
}

std::string pathsText(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : "\n") + path;
    return text;
}

void copyPaths(const std::vector<std::string>& paths)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromUtf8(QByteArray::fromStdString(pathsText(paths))));
}

std::string fileURI(const std::string& path) { return "file://" + Trash::encodePath(path); }

std::vector<std::string> parentFolders(const std::vector<std::string>& paths)
{
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        std::string folder = PathText::deletingLastComponent(path);
        // A path that leaves no folder is dropped, so the result can be shorter than the input, or
        // empty.
        if (folder.empty())
            continue;
        // The linear search keeps first-seen order: folders /a, /b, /a give /a, /b.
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
    // ShowItems takes a list of strings and a startup id, so both arguments must be sent for the
    // signature to match.
    call << uris << QString();
    // Asked without waiting: a file manager that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), QCoreApplication::instance());
    // No reply within the 10000 ms given above also counts as an error, so the folders are opened
    // then too.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, paths] {
        if (watcher->isError())
            openFolders(paths);
        watcher->deleteLater();
    });
}

}  // namespace FileViewer
