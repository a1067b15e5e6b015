#pragma once

#include "autostart.h"

#include <QMap>
#include <QString>

// Keeps the start-with-session entries in memory: name to program path. A failing one changes nothing and says so,
// as where no autostart folder can be written.
class FakeAutostart : public Autostart {
public:
    bool setEntry(const QString& name, const QString& programPath) override {
        if (failing)
            return false;
        entries[name] = programPath;
        return true;
    }
    bool removeEntry(const QString& name) override {
        if (failing)
            return false;
        entries.remove(name);
        return true;
    }
    bool hasEntry(const QString& name, const QString& programPath) const override {
        return entries.contains(name) && entries.value(name) == programPath;
    }
    QMap<QString, QString> entries;
    bool failing = false;
};
