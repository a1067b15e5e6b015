#include "currentprofiles.h"

#include "settingsfile.h"

CurrentProfiles::CurrentProfiles(QString settingsFile, QProcessEnvironment environment)
    : m_settingsFile(std::move(settingsFile)), m_environment(std::move(environment))
{
}

std::vector<BrowserProfile> CurrentProfiles::find() const
{
    SettingsFile settings;
    settings.SetIniFile(m_settingsFile);
    return findBrowserProfiles(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("HistoryProfiles")),
                               m_environment);
}

bool sameProfiles(const std::vector<BrowserProfile>& a, const std::vector<BrowserProfile>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BrowserProfile& x, const BrowserProfile& y) {
        return x.family == y.family && x.profileDir == y.profileDir && x.historyFile == y.historyFile &&
               x.cacheDir == y.cacheDir && x.required == y.required;
    });
}
