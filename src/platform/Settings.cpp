/*
 * Keeps a property list dictionary in memory and mirrors it to one file. Keyed reads and changes
 * take m_mutex and then call loadLocked, which reads the file once. A change goes into m_root,
 * raises m_dirty and is written out by writeLocked, which lowers the flag on success. The typed
 * getters go through value() and so need no lock of their own.
 */
#include "platform/Settings.h"

#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

Settings& Settings::standard()
{
    // Built on the first call, so the path is settled then and a later change of the configuration
    // folder is not seen.
    static Settings instance(PathText::appending(Paths::configHome(), "tidelark/com.velmorcade.tidelark.plist"));
    return instance;
}

Settings::Settings(std::string path)
    : m_path(std::move(path))
{
}

void Settings::loadLocked()
{
    if (m_loaded)
        return;
    // Set before the read, so a failed read is not tried again until reload().
    m_loaded = true;
    auto root = Plist::readFile(m_path);
    if (root && root->isDictionary()) {
        m_root = std::move(*root);
        return;
    }
    m_root = PlistValue::makeDictionary();
    // A file that is there but cannot be read holds keys we cannot see: it is kept, not written over.
    struct stat st {};
    // lstat does not follow links: only a regular file is marked to be kept, not a link or a
    // missing file.
    m_keepUnreadable = lstat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<PlistValue> Settings::value(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (const PlistValue* v = m_root.get(key))
        return *v;
    return std::nullopt;
}

std::optional<std::string> Settings::string(const std::string& key)
{
    auto v = value(key);
    return v ? v->asString() : std::nullopt;
}

std::optional<bool> Settings::boolean(const std::string& key)
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (auto b = v->asBool())
        return b;
    // An integer may stand in for a boolean: 0 gives false, 1 or 5 gives true.
    if (auto i = v->asInteger())
        return *i != 0;
    return std::nullopt;
}

std::optional<int64_t> Settings::integer(const std::string& key)
{
    auto v = value(key);
    return v ? v->asInteger() : std::nullopt;
}

std::optional<double> Settings::real(const std::string& key)
{
    auto v = value(key);
    return v ? v->asReal() : std::nullopt;
}

bool Settings::set(const std::string& key, PlistValue value)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    m_root.set(key, std::move(value));
    // Stays raised when the write fails, so synchronize() knows there is still something to write.
    m_dirty = true;
    return writeLocked();
}

bool Settings::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    m_root.remove(key);
    m_dirty = true;
    return writeLocked();
}

bool Settings::synchronize()
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    return !m_dirty || writeLocked();
}

void Settings::reload()
{
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    m_dirty = false;
    m_keepUnreadable = false;
    m_root = PlistValue();
}

bool Settings::writeLocked()
{
    FileIO::makeDirectories(PathText::deletingLastComponent(m_path), 0700);
    if (m_keepUnreadable) {
        // Beside the new file, replacing an older copy: the newest unreadable file holds the latest keys.
        if (rename(m_path.c_str(), (m_path + ".corrupt").c_str()) != 0 && errno != ENOENT)
            return false;
        // Lowered as soon as the old file is out of the way, or the next write would move our own
        // new file over the kept copy.
        m_keepUnreadable = false;
    }
    if (!Plist::writeFileAtomically(m_path, m_root, 0600))
        return false;
    m_dirty = false;
    return true;
}

std::optional<PlistValue> Settings::suite(const std::string& name)
{
    auto root = Plist::readFile(PathText::appending(Paths::home(), "Library/Preferences/" + name + ".plist"));
    if (!root || !root->isDictionary())
        return std::nullopt;
    return root;
}
