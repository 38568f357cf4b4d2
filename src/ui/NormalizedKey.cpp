/*
 * Builds a comparison key, composing last because dropping characters can bring a letter and a
 * combining mark together.
 */
#include "ui/NormalizedKey.h"

#include "platform/Unicode.h"

std::string normalizedKey(std::string_view text)
{
    std::u32string kept;
    for (char32_t c : Unicode::scalars(Unicode::lowercased(text)))
        if (Unicode::isAlphanumeric(c))
            kept.push_back(c);
    return Unicode::nfc(Unicode::utf8(kept));
}
