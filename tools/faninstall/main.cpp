// tidelark-fan-installer: places the fan service's files into the system's folders with root's rights.
// The shell script that the administrator prompt runs only sequences this program and the launchd
// stand-in; the files themselves are never copied, given away or moved by path, since a user who could
// write a folder on the way could swap it in between. See RootInstall.
//
//   tidelark-fan-installer check ROOT DEST...
//       every folder from "/" down to each DEST's folder (DEST absolute, under the system root ROOT)
//       is safe to install into; folders still to be made are fine. Writes nothing.
//   tidelark-fan-installer install ROOT SOURCE DEST MODE [SOURCE DEST MODE]...
//       judges every destination folder (making missing ones) and opens every source first, then copies
//       each source to its DEST, owned by root with MODE (octal).
//
// Exit status 0 on success, 1 when refused or failed (the reason on standard error), 2 for a usage error.

#include "platform/RootInstall.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int usage()
{
    std::fputs("usage: tidelark-fan-installer check ROOT DEST...\n"
               "       tidelark-fan-installer install ROOT SOURCE DEST MODE [SOURCE DEST MODE]...\n",
               stderr);
    return 2;
}

int refuse(const std::string& why)
{
    std::fprintf(stderr, "tidelark-fan-installer: %s\n", why.c_str());
    return 1;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool usableDestination(const std::string& dest)
{
    return dest.size() > 1 && dest.front() == '/' && dest.back() != '/' && nameOf(dest) != "." && nameOf(dest) != "..";
}

}  // namespace

int main(int argc, char** argv)
{
    umask(022);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[1].empty() || args[1].front() != '/')
        return usage();
    const std::string& root = args[1];
    if (args[0] == "check") {
        for (size_t i = 2; i < args.size(); ++i) {
            if (!usableDestination(args[i]))
                return usage();
            const RootInstall::Folder folder = RootInstall::openFolder(root, folderOf(args[i]), false);
            if (!folder.error.empty())
                return refuse(folder.error);
        }
        return 0;
    }
    if (args[0] != "install" || (args.size() - 2) % 3 != 0)
        return usage();

    struct Placement {
        RootInstall::Folder folder;
        UniqueFd source;
        std::string name;
        mode_t mode = 0;
    };
    std::vector<Placement> placements;
    for (size_t i = 2; i < args.size(); i += 3) {
        const std::string& dest = args[i + 1];
        char* end = nullptr;
        const unsigned long mode = std::strtoul(args[i + 2].c_str(), &end, 8);
        if (!usableDestination(dest) || args[i + 2].empty() || *end != '\0' || mode > 07777)
            return usage();
        Placement p;
        p.folder = RootInstall::openFolder(root, folderOf(dest), true);
        if (!p.folder.error.empty())
            return refuse(p.folder.error);
        std::string error;
        p.source = RootInstall::openSource(args[i], error);
        if (!p.source)
            return refuse(error);
        p.name = nameOf(dest);
        p.mode = static_cast<mode_t>(mode);
        placements.push_back(std::move(p));
    }
    for (const Placement& p : placements)
        if (std::string error = RootInstall::placeFile(p.folder.fd.get(), p.name, p.source.get(), p.mode); !error.empty())
            return refuse(error);
    return 0;
}
