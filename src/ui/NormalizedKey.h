#pragma once

#include <string>
#include <string_view>

// The key with which names are compared: the text lower-cased (default Unicode mapping), keeping only
// letters, combining marks and numbers, in their order. The key is returned composed (NFC), so two
// keys of canonically equivalent texts compare equal byte for byte.
std::string normalizedKey(std::string_view text);
