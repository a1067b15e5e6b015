#pragma once

#include <QString>

// The machine-wide entry that starts a program with every desktop session. Failures are silent.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual void setEntry(const QString& name, const QString& programPath) = 0;
    virtual void removeEntry(const QString& name) = 0;
};
