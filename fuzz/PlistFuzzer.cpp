// Fuzzes the property-list wrapper: any bytes, XML or binary, measured and then parsed by libplist, and
// whatever parsed written out again in both formats and read back. Files reach it from every place the
// program reads lists: application bundles, launchd lists and the settings file.

#include "platform/Plist.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto value = Plist::parse(bytes);
    if (!value)
        return 0;
    (void)Plist::parse(Plist::toXml(*value));
    (void)Plist::parse(Plist::toBinary(*value));
    return 0;
}
