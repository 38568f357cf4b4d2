/*
 * Turns the groups into what the pane shows and into the work of one clean, keeping no state of
 * its own between calls. setSizes() stores the measurements that the sorting, totals and cell
 * texts read; until then a group's size is empty and shows as "…". At a clean, confirmation()
 * words the question, plan() copies what still exists into a separate work list, and report()
 * words the removal result. The Portuguese texts passed to L are keys as well as wording, so
 * editing one means editing its translations.
 */
#include "cleaning/CachesModel.h"

#include "text/Localization.h"
#include "cleaning/CacheCleaner.h"
#include "platform/PathText.h"
#include "platform/Unicode.h"
#include "removal/Protection.h"
#include "ui/Bytes.h"

#include <algorithm>

namespace CachesModel {

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    // The separator goes before each part but the first, so an empty list gives an empty string
    // and a single part stands alone.
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

std::string cookieNote(const std::vector<CacheGroupRef>& ticked)
{
    std::vector<std::string> names;
    for (const CacheGroupRef& g : ticked)
        if (g->includeCookies && g->hasCookies())
            names.push_back(g->name);
    // confirmation() takes an empty note to mean that no cookies are involved, so nothing may be
    // returned here unless a group has both consent and cookie files.
    if (names.empty())
        return {};
    return "\n\n⚠️ "
        + L("Você autorizou limpar os cookies de: %@. Você será desconectado dos sites nesses navegadores.",
            joined(names, ", "));
}

}  // namespace

// Zero takes the plural form.
std::string countText(size_t count) { return count == 1 ? L("1 item") : L("%d itens", count); }

std::vector<CacheGroupRef> sorted(const std::vector<CacheGroupRef>& groups, const std::optional<Sort>& sort)
{
    if (!sort)
        return groups;
    // Only the pointers are copied: the caller's order stays as it was, while the groups
    // themselves are shared.
    std::vector<CacheGroupRef> out = groups;
    const bool ascending = sort->ascending;
    if (sort->key == "size") {
        std::stable_sort(out.begin(), out.end(), [ascending](const CacheGroupRef& a, const CacheGroupRef& b) {
            const int64_t sa = a->size.value_or(-1);
            const int64_t sb = b->size.value_or(-1);
            // The -1 puts unmeasured groups last when descending, as known sizes are not negative;
            // ascending needs the explicit test. Sizes 5, none, 2 give 2, 5, none one way and 5,
            // 2, none the other. Two unmeasured groups compare as equal, which keeps the ordering
            // strict and their order stable.
            if (ascending)
                return a->size && (!b->size || sa < sb);
            return sa > sb;
        });
        return out;
    }
    std::stable_sort(out.begin(), out.end(), [ascending](const CacheGroupRef& a, const CacheGroupRef& b) {
        // Compares the translated names, so the order matches what the user reads. Descending
        // tests for > 0 rather than negating the ascending test, because std::stable_sort needs
        // equal names to compare false both ways.
        const int order = Unicode::localizedCaseInsensitiveCompare(L(a->name), L(b->name));
        return ascending ? order < 0 : order > 0;
    });
    return out;
}

int64_t tickedBytes(const std::vector<CacheGroupRef>& groups)
{
    // A ticked group with 100 bytes of cache and 20 of cookies adds 120 with consent and 100
    // without; consent on an unticked group adds nothing.
    int64_t total = 0;
    for (const CacheGroupRef& g : groups)
        if (g->selected)
            total += g->size.value_or(0) + (g->includeCookies ? g->cookieSize.value_or(0) : 0);
    return total;
}

Totals totals(const std::vector<CacheGroupRef>& groups, bool busy, bool scannedOnce)
{
    Totals out;
    // Looks at all groups, for the header; the footer has its own flag for the ticked ones. With
    // one group measured and ticked and another unmeasured and unticked, only the header shows
    // "…".
    const bool pending = std::any_of(groups.begin(), groups.end(), [](const CacheGroupRef& g) { return !g->size; });
    int64_t grand = 0;
    for (const CacheGroupRef& g : groups)
        grand += g->size.value_or(0);
    // While busy, both header texts stay unset, but the footer below is still worked out. Before
    // the first scan the summary stays unset too, since "nothing found" would be untrue.
    if (!busy) {
        if (!groups.empty()) {
            out.bigLabel = formatBytes(grand) + (pending ? "…" : "");
            out.summary = L("em %@", countText(groups.size())) + (pending ? " · " + L("calculando tamanhos…") : "");
        } else {
            out.bigLabel = scannedOnce ? "0 KB" : "—";
            if (scannedOnce)
                out.summary = L("Nenhum cache encontrado. 🎉");
        }
    }
    size_t ticked = 0;
    bool tickedPending = false;
    for (const CacheGroupRef& g : groups) {
        if (!g->selected)
            continue;
        ++ticked;
        tickedPending = tickedPending || !g->size;
    }
    // Sizes play no part here, so a clean can start while some are still being measured.
    out.cleanEnabled = ticked > 0 && !busy;
    if (ticked > 0)
        out.totalLabel = countText(ticked) + " · " + formatBytes(tickedBytes(groups)) + (tickedPending ? "…" : "");
    return out;
}

std::string subtitle(const CacheGroup& group)
{
    // A detail text wins over the item count, even for a group without items. The cookie suffix is
    // added in each case, so a browser with only cookies left can still show its consent.
    std::string text;
    if (group.detail)
        text = L(*group.detail);
    else if (group.items.empty())
        text = L("Sem cache");
    else if (group.items.size() == 1)
        text = group.items.front()->location + "/" + group.items.front()->name();
    else
        text = L("%d pastas de cache", group.items.size());
    if (group.includeCookies)
        text += " · " + L("+ cookies autorizados");
    return text;
}

std::string appToolTip(const CacheGroup& group)
{
    // Lists the first 20 paths in item order; with no items the tooltip is empty.
    std::vector<std::string> lines;
    for (size_t i = 0; i < group.items.size() && i < 20; ++i)
        lines.push_back(group.items[i]->path);
    return joined(lines, "\n");
}

void setSizes(CacheGroup& group, const std::vector<int64_t>& items, const std::vector<int64_t>& cookies)
{
    int unknown = 0;
    // Sizes are matched to items by position, and surplus entries on either side are ignored. The
    // counter is shared by both calls: items {100, -1} and cookies {20} give size 100, cookie size
    // 20 and one unknown.
    auto apply = [&unknown](const std::vector<FoundItemRef>& to, const std::vector<int64_t>& sizes) {
        int64_t total = 0;
        for (size_t i = 0; i < sizes.size() && i < to.size(); ++i) {
            if (sizes[i] < 0) {
                ++unknown;
                continue;  // the item keeps no size
            }
            to[i]->setSize(sizes[i]);
            total += sizes[i];
        }
        return total;
    };
    // Both sizes get a value even when nothing could be measured, and that value is what marks the
    // group as measured. A sum of 0 with unknowns is then told apart by sizeText().
    group.size = apply(group.items, items);
    group.cookieSize = apply(group.cookieItems, cookies);
    group.unknownSizes = unknown;
}

std::string sizeText(const CacheGroup& group)
{
    if (!group.size)
        return "…";
    // A lower bound of zero would say nothing, so a group with no known bytes reads as unknown
    // instead.
    if (group.unknownSizes > 0)
        return *group.size > 0 ? "≥ " + formatBytes(*group.size) : L("desconhecido");
    return formatBytes(*group.size);
}

std::string cookieToolTip(const CacheGroup& group)
{
    if (!group.includeCookies)
        return L("Marque para pedir autorização e limpar os cookies deste navegador");
    return L("Cookies autorizados para limpeza (%@)", group.cookieSize ? formatBytes(*group.cookieSize) : "…");
}

std::string statusText(bool open) { return open ? L("● Aberto") : L("Pronto para limpar"); }

std::string statusToolTip(bool open)
{
    return open ? L("O app está em uso. Na limpeza você escolhe pular ou encerrá-lo.") : std::string();
}

std::string folderList(const CacheGroup& group, const std::string& home)
{
    // Sorts a copy, leaving the group's own order alone, on which the positional matching in
    // setSizes() depends. Items without a size count as 0 and sink to the end.
    std::vector<FoundItemRef> items = group.items;
    std::stable_sort(items.begin(), items.end(), [](const FoundItemRef& a, const FoundItemRef& b) {
        return a->size().value_or(0) > b->size().value_or(0);
    });
    std::vector<std::string> lines;
    for (size_t i = 0; i < items.size() && i < 30; ++i) {
        const auto size = items[i]->size();
        // Once the group is measured with unknowns among its items, an item without a size is one of them.
        const std::string shown = size ? formatBytes(*size) : group.size && group.unknownSizes > 0 ? L("desconhecido") : "";
        lines.push_back("• " + CacheCleaner::abbreviatingHome(items[i]->path, home)
                        + (shown.empty() ? "" : " — " + shown));
    }
    std::string text = joined(lines, "\n");
    // With 34 items, 30 are listed and this line says 4 more.
    if (items.size() > 30)
        text += "\n… " + L("e mais %d", items.size() - 30);
    // The cookie files are listed without consent too, with words saying they will be left; at
    // most ten are shown.
    if (group.hasCookies()) {
        text += "\n\n" + L("Cookies") + " ("
            + (group.includeCookies ? L("autorizado") : L("não serão limpos sem sua autorização")) + "):\n";
        std::vector<std::string> cookies;
        for (size_t i = 0; i < group.cookieItems.size() && i < 10; ++i)
            cookies.push_back("• " + CacheCleaner::abbreviatingHome(group.cookieItems[i]->path, home));
        text += joined(cookies, "\n");
    }
    return text;
}

Confirmation confirmation(const std::vector<CacheGroupRef>& ticked, const std::vector<CacheGroupRef>& open)
{
    Confirmation out;
    const std::string note = cookieNote(ticked);
    // Open applications take over the whole sheet, and the cookie note is appended so that warning
    // is not lost. The button lists differ: the second button quits and cleans here but cancels in
    // the other sheet, so anyOpen must be checked before a button's position is interpreted.
    if (!open.empty()) {
        std::vector<std::string> names;
        for (const CacheGroupRef& g : open)
            names.push_back(g->name);
        out.anyOpen = true;
        out.title = "Há apps abertos";
        out.message = joined(names, ", ") + " " + (open.size() == 1 ? L("está aberto") : L("estão abertos")) + ". "
            + L("Apagar o cache de um app em uso pode causar erros nele.\n\nVocê pode pular esses apps ou "
                "encerrá-los antes da limpeza (salve seu trabalho antes).")
            + note;
        out.buttons = {"Pular apps abertos", "Encerrar e limpar", "Cancelar"};
        return out;
    }
    const bool cookies = !note.empty();
    // tickedBytes() tests the tick again, so a group passed here without one is counted in the
    // message but not in this amount.
    out.title = L(cookies ? "Limpar %@ de cache e cookies?" : "Limpar %@ de cache?", formatBytes(tickedBytes(ticked)));
    out.message = L("%@. Tudo vai para o Lixo e é recriado quando for preciso.", countText(ticked.size())) + note;
    out.buttons = {"Limpar", "Cancelar"};
    return out;
}

Confirmation cookieConsent(const CacheGroup& group)
{
    Confirmation out;
    out.title = L("Autorizar a limpeza dos cookies do %@?", group.name);
    out.message = "Os cookies guardam seus logins. Ao limpá-los você será desconectado de todos os sites nesse "
                  "navegador (e-mail, bancos, redes sociais) e perderá preferências de sites.\n\nSenhas salvas, "
                  "favoritos e histórico não são apagados. O navegador precisa estar fechado.";
    // Cancel comes first here, unlike in confirmation(), so the positions cannot be handled alike.
    out.buttons = {"Cancelar", "Autorizar limpeza de cookies"};
    return out;
}

Plan plan(const std::vector<CacheGroupRef>& groups, const std::vector<CacheGroupRef>& quitting,
          const std::function<std::vector<std::string>(const CacheGroup&)>& runningIDs,
          const std::function<bool(const std::string&)>& exists)
{
    // The ticks are not tested here: each group passed in is cleaned, so the caller must pass only
    // the chosen ones.
    Plan out;
    auto copy = [](const FoundItemRef& item) {
        auto made = std::make_shared<FoundItem>(item->path, item->location, item->reason, item->confidence,
                                                item->selected(), item->isAppBundle);
        made->setSize(item->size());
        return made;
    };
    // Raw pointers are enough as keys, since the caller's list keeps the groups alive during the
    // call. They also mean that `quitting` must hold the same objects as `groups`, not copies.
    std::set<const CacheGroup*> contributing;
    for (const CacheGroupRef& g : groups) {
        std::vector<FoundItemRef> given = g->items;
        if (g->includeCookies)
            given.insert(given.end(), g->cookieItems.begin(), g->cookieItems.end());
        // Anything gone since the scan is dropped here, and a group left with nothing does not
        // count as contributing.
        for (const FoundItemRef& item : given) {
            if (!exists(item->path))
                continue;
            out.items.push_back(copy(item));
            // An item without a recorded way gets no entry. If two groups hold the same path, the
            // later group's way replaces the earlier one.
            if (const auto way = g->ways.find(item->path); way != g->ways.end())
                out.ways.insert_or_assign(item->path, way->second);
            contributing.insert(g.get());
        }
        if (g->includeCookies && g->hasCookies())
            out.cookies = true;
        // Being a set, it keeps each command once and in enum order, whichever group asked first.
        if (g->afterClean)
            out.afterClean.insert(*g->afterClean);
    }
    // An application is quit only for a group that gives this clean something to move: a browser whose
    // cookies were not authorised and that has no cache left is not closed for nothing.
    std::set<std::string> seen;
    for (const CacheGroupRef& g : quitting) {
        if (!contributing.count(g.get()))
            continue;
        // The program's own identifier is skipped so a clean cannot ask it to quit itself. An
        // identifier reported by two groups is added once, at its first place.
        for (const std::string& id : runningIDs(*g))
            if (id != Protection::ownBundleID() && seen.insert(id).second)
                out.terminate.push_back(id);
    }
    return out;
}

std::string report(const RemovalResult& result, bool cookies)
{
    // Both wordings take the same arguments in the same order, bytes then count, and a translation
    // has to fit that.
    std::string text = L(cookies ? "%@ de cache e cookies movidos para o Lixo (%@). Esvazie o Lixo para liberar o espaço."
                                 : "%@ de cache movidos para o Lixo (%@). Esvazie o Lixo para liberar o espaço.",
                         formatBytes(result.bytes), countText(result.trashed.size()));
    // Failures show only the last path component, and the reason goes through L as a key.
    if (!result.failed.empty()) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < result.failed.size() && i < 10; ++i)
            lines.push_back("• " + PathText::lastComponent(result.failed[i].path) + " — " + L(result.failed[i].reason));
        text += "\n\n" + L("Não removidos:") + "\n" + joined(lines, "\n");
    }
    return text;
}

}  // namespace CachesModel
