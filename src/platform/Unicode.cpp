/*
 * Converts, checks, classifies and compares UTF-8 text. scalars() is the decoder behind validation
 * and repair, with utf8() as its counterpart, while lower-casing beyond ASCII and normalization go
 * through ICU's UTF-16 strings. The two comparisons share compareWith() and differ in the collator
 * that each thread builds on its first call.
 */
#include "platform/Unicode.h"

#include <memory>
#include <mutex>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace Unicode {

namespace {

icu::UnicodeString toIcu(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view text)
{
    bool valid = true;
    scalars(text, &valid);
    return valid;
}

// Decodes one sequence at a time and carries on after a bad one: the bytes 61 FF 62 give U+0061,
// U+FFFD, U+0062 and set `valid` to false. A U+FFFD properly encoded in the text does not count as
// invalid.
std::u32string scalars(std::string_view text, bool* valid)
{
    std::u32string out;
    // Each scalar takes at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    bool ok = true;
    while (i < length) {
        UChar32 c;
        // Moves i past the sequence, and past at least one byte when it is ill-formed, so the loop
        // ends; c is then negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            ok = false;
            c = 0xFFFD;
        }
        out.push_back(static_cast<char32_t>(c));
    }
    if (valid)
        *valid = ok;
    return out;
}

std::string utf8(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        uint8_t buf[4];
        int32_t n = 0;
        UBool error = false;
        // Surrogates and values above U+10FFFF have no UTF-8 form and set error; U+D800, for
        // instance, comes out as the three bytes of U+FFFD.
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
        if (error)
            out += "\xEF\xBF\xBD";
        else
            out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

std::string repaired(std::string_view text)
{
    bool valid = true;
    std::u32string s = scalars(text, &valid);
    // Valid text keeps its exact bytes; only damaged text is encoded anew.
    if (valid)
        return std::string(text);
    return utf8(s);
}

std::string lowercased(std::string_view text)
{
    bool ascii = true;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    // For pure ASCII, the empty text included, this gives what the root locale would, without the
    // conversion to UTF-16 and back.
    if (ascii) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = toIcu(text);
    // The root locale keeps the result the same for every user: under Turkish rules "I" would
    // become a dotless i. The byte length may change, as U+0130 (2 bytes) becomes "i" and U+0307
    // (3 bytes).
    s.toLower(icu::Locale::getRoot());
    return fromIcu(s);
}

bool isAlphanumeric(char32_t scalar)
{
    const uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    // The macro yields a single bit for the scalar's category, so one test covers the three
    // groups.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }

bool isControl(char32_t scalar)
{
    const int8_t t = u_charType(static_cast<UChar32>(scalar));
    // Format characters include invisible ones such as the zero width joiner, U+200D.
    return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR;
}

// "e" followed by U+0301 becomes the single U+00E9. When ICU reports a failure the text is
// returned as it came, so callers get no error signal.
std::string nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString src = toIcu(text);
    if (n->isNormalized(src, status) && U_SUCCESS(status))
        return std::string(text);
    // ICU calls do nothing when handed a failed status, so one left by the check above must be
    // cleared first.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(src, status);
    if (U_FAILURE(status))
        return std::string(text);
    return fromIcu(out);
}

namespace {

// ICU collators are not safe for concurrent use: each thread keeps its own.
std::unique_ptr<icu::Collator> makeCollator(bool numeric)
{
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to ICU's en_US_POSIX, whose collation is code-point order (capitals before
    // small letters); the platform's comparisons are case-insensitive in every locale, so use the root
    // collation there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX")
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c)
        return {};
    // Secondary strength ignores case but keeps accents: "a" equals "A" and differs from "á". A
    // result of 0 therefore does not mean identical bytes.
    c->setStrength(icu::Collator::SECONDARY);
    // Runs of digits then compare by value, placing "file2" before "file10"; without it "file10"
    // comes first.
    if (numeric)
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
}

int compareWith(icu::Collator* collator, std::string_view a, std::string_view b)
{
    // Without a collator the order falls back to plain bytes, which is case-sensitive: "B" sorts
    // before "a".
    if (!collator)
        return a < b ? -1 : (a == b ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status))
        return a < b ? -1 : (a == b ? 0 : 1);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b)
{
    // Built once per thread, so a later change of the default locale does not reach a thread that
    // has already compared.
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator(true);
    return compareWith(collator.get(), a, b);
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b)
{
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator(false);
    return compareWith(collator.get(), a, b);
}

}  // namespace Unicode
