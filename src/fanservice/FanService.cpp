/*
 * Turns one request line into writes of the fans' minimum speeds and a one-line answer. Bytes
 * enter through reply, and handle chooses the command by its first word. MAX and SET go through
 * apply, which raises the minimums; AUTO, SAIR, start-up, the watchdog and the exit path go
 * through restoreAutomatic, which puts the factory ones back. Both set m_overrideActive and
 * m_restorePending, which decide whether the watchdog acts and whether an idle service may end.
 */
#include "fanservice/FanService.h"

#include "fanservice/FanLimits.h"
#include "smc/Codec.h"
#include "smc/Smc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

std::string fanKey(const Fan& fan, const char* suffix) { return "F" + std::to_string(fan.index) + suffix; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims all white space at the ends but splits only at spaces: " SET  3000\n" gives "SET" and
// "3000", while "SET\t3000" stays one word and is no known command. The views point into the
// caller's line, which must outlive them.
std::vector<std::string_view> words(std::string_view line)
{
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t space = line.find(' ', pos);
        if (space == std::string_view::npos)
            space = line.size();
        if (space > pos)
            out.push_back(line.substr(pos, space - pos));
        pos = space + 1;
    }
    return out;
}

// A whole word read as a floating-point number with strtod in the POSIX locale.
std::optional<double> parseNumber(std::string_view word)
{
    // strtod skips leading white space by itself, so a word such as "\t3000" has to be turned away
    // here.
    if (word.empty() || isSpace(word.front()))
        return std::nullopt;
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(word);
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, posix);
    // The number must fill the word: "3000rpm" stops after four characters and is refused. "inf"
    // and "nan" do pass, so the caller tests for finite values.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// Whole RPM for the status line, truncated toward zero; 0 for a value that is no finite number.
std::string whole(double rpm)
{
    if (!std::isfinite(rpm))
        return "0";
    const double t = std::trunc(rpm);
    // Bounded before the cast, because converting a double outside the range of long long is
    // undefined.
    const double bounded = std::clamp(t, -1e15, 1e15);
    return std::to_string(static_cast<long long>(bounded));
}

}  // namespace

FanService::FanService(bool supported, Clock clock)
    : m_clock(std::move(clock)), m_supported(supported)
{
    m_lastActivity = m_clock();
    m_lastPing = m_lastActivity;
}

void FanService::start(const std::string& factoryFile) { start(loadFans(factoryFile)); }

void FanService::start(std::vector<Fan> found)
{
    m_fans = std::move(found);
    // One empty entry per fan, in the same order as m_fans; status uses one index for both.
    m_currentKeys.assign(m_fans.size(), std::nullopt);
    m_overrideActive = false;
    m_exitAfterReply = false;
    m_lastPing = m_clock();
    restoreAutomatic();
}

std::string FanService::reply(const char* bytes, size_t count)
{
    if (count < 1)
        return "ERR leitura";
    // Where char is signed, a byte from 0x80 up is negative, so it is compared as unsigned.
    for (size_t i = 0; i < count; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return "ERR leitura";
    return handle(std::string_view(bytes, count));
}

std::string FanService::handle(std::string_view line)
{
    const std::vector<std::string_view> w = words(line);
    if (w.empty())
        return "ERR vazio";
    const std::string_view command = w[0];
    if (command == "STATUS")
        return status();
    if (command == "PING") {
        // Among the commands, only PING and a successful MAX or SET renew the watchdog's deadline;
        // STATUS does not, so a client that just polls loses its raised speed.
        m_lastPing = m_clock();
        return "OK";
    }
    // A restore that failed is no success to report: the fans may still be raised.
    if (command == "AUTO")
        return restoreAutomatic() ? "OK" : "ERR gravacao";
    if (command == "SAIR") {
        // Set before the restore, so a failed one does not keep the service from ending;
        // restoreBeforeExit then tries again.
        m_exitAfterReply = true;
        return restoreAutomatic() ? "OK" : "ERR gravacao";
    }
    if (command == "MAX") {
        if (!m_supported || m_fans.empty())
            return "ERR nao-suportado";
        // The highest maximum is asked of every fan and apply clamps it to each one's own: with
        // maximums 5200 and 6000, 6000 is asked and the first fan gets 5200.
        double largest = m_fans.front().max;
        for (const Fan& f : m_fans)
            largest = std::max(largest, f.max);
        return apply(largest) ? "OK" : "ERR gravacao";
    }
    if (command == "SET") {
        if (!m_supported || m_fans.empty())
            return "ERR nao-suportado";
        if (w.size() != 2)
            return "ERR valor";
        auto value = parseNumber(w[1]);
        if (!value || !std::isfinite(*value) || *value < 0 || *value > 20000)
            return "ERR valor";
        return apply(*value) ? "OK" : "ERR gravacao";
    }
    return "ERR comando";
}

std::string FanService::status()
{
    std::string line = "OK suportado=";
    line += m_supported ? "1" : "0";
    line += " manual=";
    line += m_overrideActive ? "1" : "0";
    line += " ventoinhas=";
    for (size_t i = 0; i < m_fans.size(); ++i) {
        const Fan& fan = m_fans[i];
        std::optional<double> current;
        // A failed first reading leaves the shape empty, so the next STATUS asks for type and size
        // again; the speed is shown as 0 meanwhile.
        if (const auto& shape = m_currentKeys[i]) {
            current = readKey(fanKey(fan, "Ac"), shape->type, shape->size);
        } else if (auto reading = readKey(fanKey(fan, "Ac"))) {
            current = reading->value;
            m_currentKeys[i] = KeyShape {reading->type, reading->size};
        }
        // The minimum key's type and size are the fan's own, the ones every write of it uses.
        auto minimum = readKey(fanKey(fan, "Mn"), fan.type, fan.size);
        if (i > 0)
            line += ";";
        // Index, current speed, minimum now, factory minimum, maximum, as in
        // "0:1998:2000:1200:6000".
        line += std::to_string(fan.index) + ":" + whole(current.value_or(0)) + ":"
              + whole(minimum.value_or(fan.factoryMin)) + ":" + whole(fan.factoryMin) + ":" + whole(fan.max);
    }
    return line;
}

// All fans or none: the loop goes on past a failure, and one failed fan sends every fan back to
// its factory minimum.
bool FanService::apply(double rpm)
{
    bool failed = false;
    bool raised = false;
    for (const Fan& fan : m_fans) {
        if (!m_supported) {
            failed = true;
            continue;
        }
        const double target = Codec::clamp(rpm, fan);
        // Bytes of another length than the key's would write past them or only part of a value.
        auto bytes = Codec::encode(fan.type, target);
        if (!bytes || bytes->size() != fan.size) {
            failed = true;
            continue;
        }
        if (!smc_write_bytes(fanKey(fan, "Mn").c_str(), fan.size, bytes->data())) {
            failed = true;
            continue;
        }
        // The write counts only once the key reads back close to the target: for 3000, anything
        // from 2975 to 3025 passes.
        auto back = readKey(fanKey(fan, "Mn"));
        // Written as "not within 25 RPM" so a read-back that is no number fails too.
        if (!back || !(std::fabs(back->value - target) <= 25)) {
            failed = true;
            continue;
        }
        // SET 0 is clamped up to the factory minimum, so it succeeds without counting as an
        // override.
        if (fan.factoryMin < target)
            raised = true;
    }
    if (failed) {
        restoreAutomatic();
        return false;
    }
    m_overrideActive = raised;
    // Every minimum has just been replaced, so an earlier failed restore is settled; left pending,
    // it would make the next watchdog tick undo this speed.
    m_restorePending = false;
    m_lastPing = m_clock();
    return true;
}

bool FanService::restoreAutomatic()
{
    bool failed = false;
    for (const Fan& fan : m_fans) {
        if (!m_supported)
            continue;
        // A factory minimum above the fan's maximum is held to the maximum.
        const double target = std::min(fan.factoryMin, fan.max);
        auto bytes = Codec::encode(fan.type, target);
        if (!bytes || bytes->size() != fan.size)
            continue;  // never writable, so never raised by us either
        if (!smc_write_bytes(fanKey(fan, "Mn").c_str(), fan.size, bytes->data()))
            failed = true;
    }
    // A fan that could not be written back may still be raised: say so, and try again.
    m_restorePending = failed;
    // Staying active after a failure makes STATUS report manual=1 and keeps idleExpired false, so
    // the service lives on to retry.
    m_overrideActive = failed;
    return !failed;
}

bool FanService::restoreBeforeExit(const std::function<void(double)>& pause)
{
    if (!m_restorePending)
        return true;
    const double start = m_clock();
    while (true) {
        // Tried before the clock is looked at, so at least one attempt is made however slow the
        // writes are.
        if (restoreAutomatic())
            return true;
        if (m_clock() - start >= exitRetrySeconds)
            return false;
        pause(exitRetryPause);
    }
}

void FanService::watchdogTick()
{
    // A pending restore is retried at every tick, pings or not. Otherwise the silence must exceed
    // 30 s: exactly 30 s still waits for the next tick.
    if (m_restorePending || (m_overrideActive && m_clock() - m_lastPing > watchdogSeconds))
        restoreAutomatic();
}

void FanService::noteActivity() { m_lastActivity = m_clock(); }

bool FanService::idleExpired() const
{
    return m_launchdOwned && !m_overrideActive && m_clock() - m_lastActivity > idleExitSeconds;
}
