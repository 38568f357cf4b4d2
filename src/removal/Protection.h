#pragma once

#include <optional>
#include <string>

// The one gate that decides whether a path may be moved to the Trash.
namespace Protection {

// The application's own bundle identifier ("com.velmorcade.tidelark" when the bundle has none).
const std::string& ownBundleID();

// True when the lower-cased path contains one of the OpenCore Legacy Patcher markers.
bool isOCLPRelated(const std::string& path);

// True when the item (not following a symbolic link) carries the system's restricted flag: on Linux
// the immutable attribute (chattr +i), which even root must clear before changing the item.
bool isSIPRestricted(const std::string& path);

// The answer of canRemove: allowed, or refused with a reason key shown through L. `path` is the
// standardised path that was judged; a removal acts on exactly this text.
struct Verdict {
    bool allowed = false;
    std::optional<std::string> reason;
    std::string path;
};

Verdict canRemove(const std::string& path, bool allowOCLP);

}  // namespace Protection
