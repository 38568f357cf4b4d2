#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How sure a finder is that an item belongs to the application.
enum class Confidence : int { low = 0, medium = 1, high = 2 };

std::optional<Confidence> confidenceFromRawValue(int raw);

// The key shown through L: "Baixa", "Média", "Alta".
const char* confidenceLabel(Confidence confidence);

// One removable file or folder, shared by reference between the finders, the lists and the removal
// engine. The selection flag and the size change after creation and may be read and written from
// several threads.
class FoundItem {
public:
    FoundItem(std::string path, std::string location, std::string reason, Confidence confidence, bool selected,
              bool isAppBundle = false);

    const std::string path;
    const std::string location;   // key shown through L
    const std::string reason;     // key shown through L
    const Confidence confidence;
    const bool isAppBundle;

    bool selected() const { return m_selected.load(std::memory_order_relaxed); }
    void setSelected(bool selected) { m_selected.store(selected, std::memory_order_relaxed); }

    // Allocated bytes; nothing until measured.
    std::optional<int64_t> size() const;
    void setSize(std::optional<int64_t> size);

    // The last path component.
    std::string name() const;

    // True when the user may not write the folder that holds the item. Asked afresh on every read.
    bool needsAdmin() const;

private:
    std::atomic<bool> m_selected;
    std::atomic<int64_t> m_size {-1};  // -1: not measured
};

using FoundItemRef = std::shared_ptr<FoundItem>;

// What identifies one application's files.
struct SearchTerms {
    std::vector<std::string> ids;              // the application's own identifier first
    std::vector<std::string> names;
    std::optional<std::string> teamID;
    std::optional<std::string> appPath;
    std::function<bool()> teamIsShared = [] { return true; };

    // The normalised second component of the first identifier, when it has at least three characters
    // and the identifier at least three components ("com.microsoft.Word" -> "microsoft").
    std::optional<std::string> vendorKey() const;
};
