#pragma once

#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

// The desktop's file manager.
namespace FileViewer {

// Shows the items selected in a file manager window: org.freedesktop.FileManager1.ShowItems on the
// session bus; when no file manager answers there, each item's folder is opened with the desktop's
// default handler instead, and when that fails too an alert gives the paths to copy. Returns at once.
void activateFileViewerSelecting(const std::vector<std::string>& paths);

// The alert that tells no file manager could show the items: the paths, selectable, and the buttons
// "Copiar caminho" (which copies them) and "OK".
std::unique_ptr<QMessageBox> noFileManagerAlert(const std::vector<std::string>& paths, QWidget* parent);

// The paths one per line, as the alert shows and copies them.
std::string pathsText(const std::vector<std::string>& paths);

// Puts the paths on the clipboard, one per line.
void copyPaths(const std::vector<std::string>& paths);

// The file URI of a path, its bytes percent-encoded ("file:///a%20b").
std::string fileURI(const std::string& path);

// The folders that hold the items, each once, in the items' order.
std::vector<std::string> parentFolders(const std::vector<std::string>& paths);

}  // namespace FileViewer
