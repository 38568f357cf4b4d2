#pragma once

#include <QIcon>
#include <QPixmap>

// The application's icon, drawn in code: a tide-blue rounded square with two white waves.
namespace AppIcon {

QPixmap pixmap(int size);
QIcon icon();

}  // namespace AppIcon
