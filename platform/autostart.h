#pragma once

#include <QString>

// The entry that starts a program with every desktop session.
class Autostart {
public:
    virtual ~Autostart() = default;
    // True when the session will now start the program at `programPath`.
    virtual bool setEntry(const QString& name, const QString& programPath) = 0;
    // True when the session will no longer start the program.
    virtual bool removeEntry(const QString& name) = 0;
    // True when the session starts the program at `programPath` through the entry `name`: an entry that starts
    // another program, or one that the session skips, does not count.
    virtual bool hasEntry(const QString& name, const QString& programPath) const = 0;
};
