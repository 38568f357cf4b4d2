/*
 * Builds the localized message from a finished removal: the summary always comes first, and a
 * capped list of failures follows when there are any.
 */
#include "removal/RemovalReport.h"

#include "text/Localization.h"
#include "platform/PathText.h"
#include "ui/Bytes.h"

namespace RemovalReport {

std::string text(const RemovalResult& result, bool countRest)
{
    std::string out = L("%d item(ns) movido(s) para o Lixo (%@).", result.trashed.size(), formatBytes(result.bytes));
    if (result.failed.empty())
        return out;
    out += "\n\n" + L("Não removidos:") + "\n";
    for (size_t i = 0; i < result.failed.size() && i < kListedFailures; ++i) {
        if (i > 0)
            out += "\n";
        // The reason is stored as a key, so it is translated here.
        out += "• " + PathText::lastComponent(result.failed[i].path) + " — " + L(result.failed[i].reason);
    }
    // With 15 failures, 12 are listed and this line counts the other 3.
    if (countRest && result.failed.size() > kListedFailures)
        out += "\n• " + L("… e mais %d", result.failed.size() - kListedFailures);
    return out;
}

}  // namespace RemovalReport
