#pragma once

#include <string>
#include <vector>

// The desktop's file manager.
namespace FileViewer {

// Shows the items selected in a file manager window: org.freedesktop.FileManager1.ShowItems on the
// session bus; when no file manager answers there, each item's folder is opened with the desktop's
// default handler instead. Returns at once.
void activateFileViewerSelecting(const std::vector<std::string>& paths);

// The file URI of a path, its bytes percent-encoded ("file:///a%20b").
std::string fileURI(const std::string& path);

// The folders that hold the items, each once, in the items' order.
std::vector<std::string> parentFolders(const std::vector<std::string>& paths);

}  // namespace FileViewer
