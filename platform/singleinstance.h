#pragma once

#include <QString>

// One running copy of a program per user.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when this process is now the only running copy of `programName`; false when another copy runs.
    virtual bool acquire(const QString& programName) = 0;
    // When the last acquire failed although no other copy runs (its mark could not be made): why, in a sentence
    // for the user that names the file. Empty when another copy runs.
    virtual QString failure() const { return {}; }
};
