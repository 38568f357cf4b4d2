/*
 * Turns snapshots and consumer rows into the texts, colour names and bar lengths the memory tab
 * draws. Snapshots become a header, bar steps and a pill; rows pass through listing(), which
 * counts and cuts them, and then rowLooks(), which describes each as a comparable picture.
 * changedCells() compares two such lists to name the cells worth redrawing. The functions keep no
 * state between calls, so they can run away from the main thread.
 */
#include "memory/MemoryTabModel.h"

#include "text/Localization.h"
#include "memory/FormatMemory.h"

#include <algorithm>
#include <cmath>

namespace MemoryTabModel {

const std::array<Segment, 5>& segments()
{
    // The order is shared with segmentValues() and Header::legendValues, which are matched by
    // index: moving an entry here means moving its value there too.
    static const std::array<Segment, 5> table {{
        {"Apps", "systemBlueColor", "Memória usada pelos apps e processos."},
        {"Fixa", "systemOrangeColor", "Memória do sistema e drivers que não pode ser liberada."},
        {"Comprimida", "systemPurpleColor", "Memória comprimida para caber mais coisa na RAM."},
        {"Arquivos em cache", "systemTealColor", "Cópias de arquivos recentes. O macOS libera quando precisar."},
        {"Livre", "systemGrayColor", "Memória sem uso."},
    }};
    return table;
}

std::array<uint64_t, 5> segmentValues(const MemorySnapshot& s) { return {s.app, s.wired, s.compressed, s.cached, s.free()}; }

std::string_view memoryColorName(double fraction)
{
    if (fraction < 0.7)
        return "systemGreenColor";
    if (fraction < 0.85)
        return "systemYellowColor";
    return "systemOrangeColor";
}

std::vector<int> barSteps(const std::optional<MemorySnapshot>& s)
{
    std::vector<int> out;
    // A zero total would make the divisions below meaningless, so it gives an empty bar just like
    // a missing reading.
    if (!s || s->total == 0)
        return out;
    // 4 GB of 16 GB gives 250. Each part is rounded on its own, so the steps need not add up to
    // exactly 1000.
    for (const uint64_t value : segmentValues(*s))
        out.push_back(static_cast<int>(std::lround(static_cast<double>(value) / static_cast<double>(s->total) * 1000)));
    return out;
}

Header header(const MemorySnapshot& s)
{
    Header h;
    h.big = formatMemory(s.used());
    h.bigColor = memoryColorName(s.usedFraction());
    h.pressureText = s.pressureText();
    h.pressureColor = s.pressureColorName();
    h.detail = L("de %@ · %.0f %% da RAM", formatMemory(s.total), s.usedFraction() * 100);
    // Only levels 2 and 4 have their own advice; 1 and any other number get the calm text.
    switch (s.pressureLevel) {
    case 4: h.advice = L("A RAM acabou: feche apps agora para o Mac não travar."); break;
    case 2: h.advice = L("A RAM está apertada: feche os apps que não está usando."); break;
    default: h.advice = L("Tudo certo: o macOS usa a RAM livre para deixar o Mac mais rápido."); break;
    }
    h.swap = s.swapUsed > 0 ? L("Swap em uso: %@ (RAM insuficiente em algum momento)", formatMemory(s.swapUsed))
                            : L("Swap em uso: nenhum");
    const auto values = segmentValues(s);
    for (size_t i = 0; i < values.size(); ++i)
        h.legendValues[i] = formatMemory(values[i]);
    return h;
}

Header missingHeader()
{
    // The detail, advice and swap texts stay empty, which clears their labels when the header is
    // applied.
    Header h;
    h.big = "—";
    h.bigColor = "systemGrayColor";
    h.pressureText = L("Indisponível");
    h.pressureColor = "systemGrayColor";
    h.legendValues.fill("—");
    return h;
}

Pill ramPill(const std::optional<MemorySnapshot>& s)
{
    if (!s)
        return {"RAM —", "systemGrayColor"};
    const double fraction = s->usedFraction();
    // At a used fraction of 0.62 and level 1 the pill is green; at level 2 the same 62% turns
    // orange.
    return {"RAM " + NumberText::format(fraction * 100, 0) + "%",
            std::string(s->pressureLevel < 2 ? memoryColorName(fraction) : s->pressureColorName())};
}

Share share(double fraction, double relative)
{
    Share out;
    if (fraction >= 0.15)
        out.colorName = "systemOrangeColor";
    else if (fraction >= 0.05)
        out.colorName = "systemYellowColor";
    else
        out.colorName = "systemBlueColor";
    // Clamped separately: relative 0.5 gives 0.5 and 0.5, while 0.002 gives a coloured part of
    // 0.01 and a rest of 0.998.
    out.colored = std::min(1.0, std::max(0.01, relative));
    out.rest = std::max(0.0, 1.0 - relative);
    // With one decimal a share such as 0.0004 would print as zero, so everything under 0.1 % gets
    // a "less than" text.
    if (fraction < 0.001)
        out.text = "<" + NumberText::format(0.1, 1) + " %";
    else
        out.text = NumberText::format(fraction * 100, 1) + " %";
    return out;
}

Share share(const MemoryConsumer& row, uint64_t total, uint64_t largest)
{
    // Both divisors may be 0, before a first reading or when the largest row is empty; the share
    // is then 0 instead of not a number.
    const double fraction = total == 0 ? 0.0 : static_cast<double>(row.bytes) / static_cast<double>(total);
    const double relative = largest == 0 ? 0.0 : static_cast<double>(row.bytes) / static_cast<double>(largest);
    return share(fraction, relative);
}

std::vector<RowLook> rowLooks(const std::vector<MemoryConsumer>& rows, uint64_t total)
{
    std::vector<RowLook> out;
    out.reserve(rows.size());
    // Relies on the rows arriving largest first; in another order the bars would be measured
    // against the wrong row.
    const uint64_t largest = rows.empty() ? 0 : rows.front().bytes;
    for (const MemoryConsumer& row : rows) {
        const Share s = share(row, total, largest);
        RowLook look;
        look.key = row.key;
        look.name = row.name;
        look.subtitle = subtitle(row);
        look.toolTip = toolTip(row);
        look.path = row.path;
        look.shareColor = s.colorName;
        look.shareText = s.text;
        // A relative size of 0.5 gives 100 steps. The floor of 0.01 in share() makes 2 the
        // smallest value.
        look.shareSteps = static_cast<int>(std::lround(s.colored * 200));
        look.memory = formatMemory(row.bytes);
        out.push_back(std::move(look));
    }
    return out;
}

std::optional<std::vector<std::pair<size_t, int>>> changedCells(const std::vector<RowLook>& before,
                                                                const std::vector<RowLook>& after)
{
    // Cells are compared by position, which has no meaning once a row was added or removed.
    if (before.size() != after.size())
        return std::nullopt;
    std::vector<std::pair<size_t, int>> cells;
    for (size_t row = 0; row < after.size(); ++row) {
        const RowLook& a = before[row];
        const RowLook& b = after[row];
        // Rows of about the same size trade places all the time: the place now shows another row.
        if (a.key != b.key) {
            for (int column = 0; column < 3; ++column)
                cells.emplace_back(row, column);
            continue;
        }
        if (!a.sameName(b))
            cells.emplace_back(row, 0);
        if (!a.sameShare(b))
            cells.emplace_back(row, 1);
        if (a.memory != b.memory)
            cells.emplace_back(row, 2);
    }
    return cells;
}

std::string subtitle(const MemoryConsumer& row)
{
    std::string text;
    if (row.isApp) {
        text = row.pids.size() == 1 ? L("1 processo")
                                    : L("%d processos (app + auxiliares)", static_cast<int64_t>(row.pids.size()));
    } else {
        // A process row without a process number shows PID 0 instead of reading an empty list.
        text = "PID " + std::to_string(row.pids.empty() ? 0 : row.pids.front());
        if (row.path)
            text += " · " + *row.path;
    }
    if (row.estimated)
        text += " · " + L("estimado");
    return text;
}

std::optional<std::string> toolTip(const MemoryConsumer& row)
{
    // The explanation wins over the path: an estimated row does not show its path in the tool tip.
    if (row.estimated)
        return L("Processo do sistema: o macOS só permite ler a memória residente, que pode incluir memória "
                 "compartilhada.");
    return row.path;
}

Listing listing(std::vector<MemoryConsumer> rows, const std::optional<std::string>& selectedKey)
{
    Listing out;
    // Counted before the cut below, so the status covers rows past the 200th as well.
    for (const MemoryConsumer& row : rows)
        out.processes += static_cast<int>(row.pids.size());
    if (rows.size() > kMaxRows)
        rows.erase(rows.begin() + kMaxRows, rows.end());
    out.shown = std::move(rows);
    // Searched after the cut, so a selected row that fell past the limit is no longer found and
    // select stays empty.
    if (selectedKey) {
        const auto it = std::find_if(out.shown.begin(), out.shown.end(),
                                     [&](const MemoryConsumer& row) { return row.key == *selectedKey; });
        if (it != out.shown.end())
            out.select = static_cast<size_t>(it - out.shown.begin());
    }
    out.status = L("%d processos · atualiza a cada 3 s", static_cast<int64_t>(out.processes));
    return out;
}

std::string quitTitle(bool processSelected) { return processSelected ? L("Encerrar processo…") : L("Encerrar app…"); }

std::string quitAppTitle(const MemoryConsumer& row) { return L("Encerrar %@?", row.name); }

std::string quitAppMessage(const MemoryConsumer& row)
{
    return L("Libera cerca de %@. Se houver trabalho não salvo, o próprio app pergunta antes de fechar.",
             formatMemory(row.bytes));
}

std::string quitProcessTitle(const MemoryConsumer& row) { return L("Encerrar o processo %@?", row.name); }

std::string quitProcessMessage(const MemoryConsumer& row)
{
    return L("Libera cerca de %@. É o mesmo que Encerrar no Monitor de Atividade. Se o processo for parte de um app, "
             "esse app pode parar de funcionar até ser aberto de novo.",
             formatMemory(row.bytes));
}

std::string purgeMessage(const MemorySnapshot& before)
{
    return L("O Tidelark pede ao macOS para esvaziar a memória de arquivos em cache (agora: %@). Nenhum app é fechado "
             "e nada se perde. O macOS vai pedir sua senha de administrador.\n\nO efeito é passageiro: o macOS volta a "
             "guardar arquivos na RAM livre para o Mac ficar rápido. Para liberar a memória de um app, feche o app.",
             formatMemory(before.cached));
}

std::string purgeReport(const MemorySnapshot& before, const std::optional<MemorySnapshot>& after)
{
    const MemorySnapshot& now = after ? *after : before;
    // Unsigned values: if free memory went down, a plain subtraction would wrap to a huge gain.
    // From 3 GB to 2 GB reports 0, and so does a missing after-reading.
    const uint64_t gained = now.free() > before.free() ? now.free() - before.free() : 0;
    return L("Memória livre antes: %@\nMemória livre agora: %@ (%@ a mais)", formatMemory(before.free()),
             formatMemory(now.free()), formatMemory(gained));
}

}  // namespace MemoryTabModel
