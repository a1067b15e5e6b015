#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <vector>

// One browser profile found on disk: where its history file and its page cache live.
struct BrowserProfile {
    enum class Family { Chromium, Firefox };
    Family family = Family::Chromium;
    // The profile folder (holds History or places.sqlite).
    QString profileDir;
    // profileDir + "/History" (Chromium) or "/places.sqlite" (Firefox).
    QString historyFile;
    // Chromium: <cache home>/<path of the profile below the config home>/Cache/Cache_Data when the user data
    // folder (the profile folder itself for a browser that keeps History there) lies below the config home,
    // otherwise <profileDir>/Cache/Cache_Data. Firefox: <cache
    // home>/mozilla/firefox/<path of the profile below its profile root>/cache2, or <profileDir>/cache2 for a
    // profile outside the profile roots.
    QString cacheDir;
    // The user named this profile in the settings: a missing history file is then an error, not an empty history.
    bool required = false;
};

// Every profile of the Chromium-family browsers (any folder one or two levels below the config home holding "Local
// State", with profile folders "Default" and "Profile N", or without them holding History itself; and any such
// folder holding History and Preferences itself) and of Firefox (profiles.ini under ~/.mozilla/firefox and
// <config home>/mozilla/firefox), in the user's own home and in the Snap (~/snap/<name>/common) and Flatpak
// (~/.var/app/<id>) homes; only profiles whose folder exists. `configured` is the settings key "HistoryProfiles"
// of section "setup": when it is neither empty nor "error", it names the profile folders to use instead,
// separated by "|", each of the family whose history file it holds. `env` supplies HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME.
std::vector<BrowserProfile> findBrowserProfiles(const QString& configured, const QProcessEnvironment& env);
