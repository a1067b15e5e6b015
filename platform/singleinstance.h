#pragma once

#include <QString>

// One running copy of a program per user.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when this process is now the only running copy of `programName`; false when another copy runs.
    virtual bool acquire(const QString& programName) = 0;
};
