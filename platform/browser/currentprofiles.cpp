#include "currentprofiles.h"

CurrentProfiles::CurrentProfiles(std::function<QString()> configured, QProcessEnvironment environment)
    : m_configured(std::move(configured)), m_environment(std::move(environment))
{
}

std::vector<BrowserProfile> CurrentProfiles::find() const
{
    return findBrowserProfiles(m_configured ? m_configured() : QString(), m_environment);
}

bool sameProfiles(const std::vector<BrowserProfile>& a, const std::vector<BrowserProfile>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BrowserProfile& x, const BrowserProfile& y) {
        return x.family == y.family && x.profileDir == y.profileDir && x.historyFile == y.historyFile &&
               x.cacheDir == y.cacheDir && x.required == y.required;
    });
}
