#pragma once

#include "autostart.h"

#include <QMap>
#include <QString>

// Keeps the start-with-session entries in memory: name to program path.
class FakeAutostart : public Autostart {
public:
    void setEntry(const QString& name, const QString& programPath) override { entries[name] = programPath; }
    void removeEntry(const QString& name) override { entries.remove(name); }
    QMap<QString, QString> entries;
};
