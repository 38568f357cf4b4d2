#pragma once

#include <dirent.h>
#include <memory>

// Owns a folder listing from opendir or fdopendir: closing the listing closes the descriptor it holds,
// once, on every path out.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;
