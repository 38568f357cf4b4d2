/*
 * Works out the parts of a removable item that are asked for later: its measured size, its name
 * and whether removing it takes administrator rights. It also derives the vendor key by which the
 * leftover search recognises a vendor's folder. The size is one atomic number in which a negative
 * value stands for nothing, and setSize and size translate between that and an optional.
 */
#include "removal/FoundItem.h"

#include "platform/Text.h"
#include "platform/FileStatus.h"
#include "platform/PathText.h"
#include "platform/Unicode.h"
#include "ui/NormalizedKey.h"


std::optional<Confidence> confidenceFromRawValue(int raw)
{
    // Checked before the cast, so that 3 or -1 gives nothing instead of a Confidence without an
    // enumerator.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<Confidence>(raw);
}

const char* confidenceLabel(Confidence confidence)
{
    switch (confidence) {
    case Confidence::low: return "Baixa";
    case Confidence::medium: return "Média";
    case Confidence::high: return "Alta";
    }
    return "Baixa";
}

FoundItem::FoundItem(std::string path_, std::string location_, std::string reason_, Confidence confidence_,
                     bool selected, bool isAppBundle_)
    : path(std::move(path_))
    , location(std::move(location_))
    , reason(std::move(reason_))
    , confidence(confidence_)
    , isAppBundle(isAppBundle_)
    , m_selected(selected)
{
}

std::optional<int64_t> FoundItem::size() const
{
    const int64_t v = m_size.load(std::memory_order_acquire);
    if (v < 0)
        return std::nullopt;
    return v;
}

void FoundItem::setSize(std::optional<int64_t> size)
{
    m_size.store(size && *size >= 0 ? *size : -1, std::memory_order_release);
}

std::string FoundItem::name() const { return PathText::lastComponent(path); }

bool FoundItem::needsAdmin() const
{
    const std::string parent = PathText::deletingLastComponent(path);
    return !FileStatus::mayChangeFolder(parent);
}

std::optional<std::string> SearchTerms::vendorKey() const
{
    if (ids.empty())
        return std::nullopt;
    const std::vector<std::string> parts = Text::split(ids.front(), '.', false);
    if (parts.size() < 3)
        return std::nullopt;
    std::string key = normalizedKey(parts[1]);
    // Counted in Unicode scalars of the normalised text, so an accented letter does not count by
    // its bytes.
    if (Unicode::scalars(key).size() < 3)
        return std::nullopt;
    return key;
}
