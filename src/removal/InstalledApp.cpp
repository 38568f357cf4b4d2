/*
 * Settles at construction whether an application is protected and why, from its path and bundle
 * identifier alone. The slower reads, the signing team and the embedded identifiers, wait until
 * somebody asks and are then kept for the life of the object.
 */
#include "removal/InstalledApp.h"

#include "platform/Paths.h"
#include "platform/Unicode.h"
#include "removal/AppCatalog.h"
#include "removal/CodeSigning.h"
#include "removal/Protection.h"

namespace {

std::string lowerID(const std::optional<std::string>& id) { return id ? Unicode::lowercased(*id) : std::string(); }

bool oclp(const std::string& path, const std::optional<std::string>& id)
{
    // A missing identifier becomes an empty text, which has no such prefix, so the path alone
    // decides.
    return lowerID(id).rfind("com.dortania", 0) == 0 || Protection::isOCLPRelated(path);
}

// A system application: restricted, or below /System/ (as given or with the system root taken off).
bool isSystemApp(const std::string& path)
{
    if (Protection::isSIPRestricted(path) || path.rfind("/System/", 0) == 0)
        return true;
    const auto stripped = Paths::strippingRoot(path);
    return stripped && stripped->rfind("/System/", 0) == 0;
}

std::optional<std::string> protectionReasonFor(const std::string& path, const std::optional<std::string>& id)
{
    // The system check comes first, so its reason is the one given when both would apply.
    if (isSystemApp(path))
        return std::string("App do sistema protegido pelo SIP — não pode ser removido.");
    if (id && lowerID(id) == Unicode::lowercased(Protection::ownBundleID()))
        return std::string("Este é o próprio Tidelark.");
    return std::nullopt;
}

}  // namespace

// Members are initialised in the order the class declares them: url and bundleID must stay
// declared before the three protection fields, which read the members because the parameters have
// been moved from.
InstalledApp::InstalledApp(std::string url_, std::string name_, std::vector<std::string> displayNames_,
                           std::optional<std::string> bundleID_, std::string version_)
    : url(std::move(url_))
    , name(std::move(name_))
    , displayNames(std::move(displayNames_))
    , bundleID(std::move(bundleID_))
    , version(std::move(version_))
    , isProtected(protectionReasonFor(url, bundleID).has_value())
    , protectionReason(protectionReasonFor(url, bundleID))
    , isOCLP(oclp(url, bundleID))
{
}

std::optional<int64_t> InstalledApp::size() const
{
    const int64_t v = m_size.load(std::memory_order_acquire);
    if (v < 0)
        return std::nullopt;
    return v;
}

void InstalledApp::setSize(std::optional<int64_t> size)
{
    m_size.store(size && *size >= 0 ? *size : -1, std::memory_order_release);
}

std::optional<std::string> InstalledApp::teamID() const
{
    // Threads that ask at the same time wait here until the value is written. An absent team is
    // remembered too.
    std::call_once(m_teamOnce, [this] { m_teamID = CodeSigning::teamID(url); });
    return m_teamID;
}

const std::vector<std::string>& InstalledApp::nestedIDs() const
{
    std::call_once(m_nestedOnce, [this] { m_nestedIDs = AppCatalog::nestedIdentifiers(url, bundleID); });
    return m_nestedIDs;
}
