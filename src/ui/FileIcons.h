#pragma once

#include <QIcon>
#include <string>

// Icons of files and folders as the desktop shows them, kept by path for the rest of the run. An
// application bundle shows the icon file its Info.plist names in Contents/Resources when that file can
// be read (.icns through Qt's image plugin). Main thread only.
namespace FileIcons {

QIcon icon(const std::string& path);

// The icon file an application bundle names, when it exists: CFBundleIconFile, else CFBundleIconName,
// with ".icns" added when the name has no extension; only a plain file name is taken.
std::string bundleIconFile(const std::string& appPath);

}  // namespace FileIcons
