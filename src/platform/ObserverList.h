#pragma once

#include <functional>
#include <map>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Observers kept under UUID tokens, for the monitors. Main thread only. A handler may remove itself (or
// another) while being called: notify works on a copy.
template <typename Value>
class ObserverList {
public:
    using Handler = std::function<void(const Value&)>;
    using Token = std::string;

    Token add(Handler handler)
    {
        Token token = makeToken();
        m_order.push_back(token);
        m_handlers.emplace(token, std::move(handler));
        return token;
    }

    void remove(const Token& token)
    {
        if (m_handlers.erase(token) == 0)
            return;
        std::erase(m_order, token);
    }

    // Calls every handler, in the order they were added.
    void notify(const Value& value) const
    {
        const std::vector<Token> order = m_order;
        for (const auto& token : order) {
            const auto it = m_handlers.find(token);
            if (it == m_handlers.end())
                continue;
            const Handler handler = it->second;
            handler(value);
        }
    }

    // Calls one handler (a newly added observer gets the last sample at once).
    void notifyOne(const Token& token, const Value& value) const
    {
        const auto it = m_handlers.find(token);
        if (it != m_handlers.end()) {
            const Handler handler = it->second;
            handler(value);
        }
    }

    size_t size() const { return m_handlers.size(); }
    bool empty() const { return m_handlers.empty(); }

    // A random (version 4) UUID in its usual text form.
    static Token makeToken()
    {
        static thread_local std::mt19937_64 engine {std::random_device {}()};
        uint64_t hi = engine(), lo = engine();
        hi = (hi & ~0xF000ull) | 0x4000ull;                      // version 4
        lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 10
        char text[37];
        snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                 static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                 static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
        return text;
    }

private:
    std::vector<Token> m_order;
    std::map<Token, Handler> m_handlers;
};
