#include "ui/FileIcons.h"

#include "platform/PathStatus.h"
#include "platform/PathText.h"
#include "platform/Plist.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <unordered_map>

namespace FileIcons {

std::string bundleIconFile(const std::string& appPath)
{
    const auto info = Plist::readFile(PathText::appending(appPath, "Contents/Info.plist"), 4 * 1024 * 1024);
    if (!info || !info->isDictionary())
        return {};
    for (const char* key : {"CFBundleIconFile", "CFBundleIconName"}) {
        std::string name = info->string(key).value_or("");
        // A name, never a path: the bundle decides what is shown, not which file of the disk is read.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            continue;
        if (PathText::extension(name).empty())
            name += ".icns";
        const std::string file = PathText::appending(appPath, "Contents/Resources/" + name);
        if (const auto st = PathStatus::target(file); st && st->kind != FolderReader::Kind::folder)
            return file;
    }
    return {};
}

QIcon icon(const std::string& path)
{
    static std::unordered_map<std::string, QIcon> cache;
    if (const auto it = cache.find(path); it != cache.end())
        return it->second;
    QIcon result;
    const QString qpath = QFile::decodeName(QByteArray::fromStdString(path));
    if (PathText::extension(path) == "app" || PathText::extension(path) == "APP") {
        const std::string file = bundleIconFile(path);
        if (!file.empty()) {
            // An icon file holds the same picture at several sizes; the icon keeps them all.
            QImageReader reader(QFile::decodeName(QByteArray::fromStdString(file)));
            for (int i = 0; i < 32; ++i) {
                const QImage image = reader.read();
                if (!image.isNull())
                    result.addPixmap(QPixmap::fromImage(image));
                if (!reader.jumpToNextImage())
                    break;
            }
        }
    }
    if (result.isNull()) {
        static QFileIconProvider provider;
        // The provider looks the path up again by its text: a name that is not valid text (not UTF-8)
        // would not be found, so it gets the icon of its kind, judged on the bytes.
        if (QFile::encodeName(qpath).toStdString() == path) {
            result = provider.icon(QFileInfo(qpath));
        } else {
            const auto st = PathStatus::target(path);
            result = provider.icon(st && st->kind == FolderReader::Kind::folder ? QFileIconProvider::Folder
                                                                                : QFileIconProvider::File);
        }
    }
    cache.emplace(path, result);
    return result;
}

}  // namespace FileIcons
