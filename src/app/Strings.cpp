// Placeholder until the English table lands.
#include "app/Strings.h"

namespace Strings {
const Table& table()
{
    static const Table t;
    return t;
}
Table decode(std::string_view) { return {}; }
std::string_view storedText() { return {}; }
}  // namespace Strings
