#pragma once

#include "browserprofiles.h"

#include <QProcessEnvironment>
#include <QString>

#include <vector>

// The browser profiles as they are now. A program that runs all day must see a browser used for the first time,
// or a profile added, after it started: each look finds them again, from the settings key "HistoryProfiles" of
// section "setup" (read anew each time) or from the folders on disk.
class CurrentProfiles {
public:
    CurrentProfiles(QString settingsFile, QProcessEnvironment environment);

    std::vector<BrowserProfile> find() const;

private:
    QString m_settingsFile;
    QProcessEnvironment m_environment;
};

bool sameProfiles(const std::vector<BrowserProfile>& a, const std::vector<BrowserProfile>& b);
