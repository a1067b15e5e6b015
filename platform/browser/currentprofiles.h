#pragma once

#include "browserprofiles.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <vector>

// The browser profiles as they are now. A program that runs all day must see a browser used for the first time,
// or a profile added, after it started: each look finds them again, from the profile folders the user named (as
// `configured` gives them at that moment: "|"-separated, empty for none) or from the folders on disk.
class CurrentProfiles {
public:
    CurrentProfiles(std::function<QString()> configured, QProcessEnvironment environment);

    std::vector<BrowserProfile> find() const;

private:
    std::function<QString()> m_configured;
    QProcessEnvironment m_environment;
};

bool sameProfiles(const std::vector<BrowserProfile>& a, const std::vector<BrowserProfile>& b);
