#pragma once

#include "platform/Plist.h"

#include <mutex>
#include <optional>
#include <string>

// The application's settings: a typed XML property list, read on first use and written atomically on
// every change. A file that cannot be read counts as empty and is kept as "<path>.corrupt" when the first
// change is written. Safe from any thread.
class Settings {
public:
    // $XDG_CONFIG_HOME/tidelark/com.velmorcade.tidelark.plist.
    static Settings& standard();

    // A store at another path (tests, tools).
    explicit Settings(std::string path);

    const std::string& path() const { return m_path; }

    std::optional<std::string> string(const std::string& key);
    std::optional<bool> boolean(const std::string& key);
    std::optional<int64_t> integer(const std::string& key);
    std::optional<double> real(const std::string& key);
    std::optional<PlistValue> value(const std::string& key);

    // Stores the value and writes the file. False when the file could not be written (the value stays
    // in memory).
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);

    // Writes the file when an earlier write failed. True when the file holds what memory holds.
    bool synchronize();

    // Forgets what was read and not written, so the next access reads the file again (a test program
    // that gives every test an empty home).
    void reload();

    // A named suite of another program, read only: ~/Library/Preferences/<suite>.plist.
    static std::optional<PlistValue> suite(const std::string& name);

private:
    void loadLocked();
    bool writeLocked();

    std::string m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_keepUnreadable = false;   // the file could not be read: moved to "<path>.corrupt" before a write
    PlistValue m_root;
};
