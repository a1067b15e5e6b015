#pragma once

#include "fakeclock.h"
#include "fakeinstance.h"
#include "recordingshell.h"
#include "scripteddialogs.h"
#include "services.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>

// Fakes for every desktop service, over a temporary program directory.
struct TestEnvironment {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    FakeClock clock;
    RecordingShell shell;
    FakeInstance instance;
    FixedLocation location{dir.path()};
    Services services{dialogs, clock, shell, instance, location};

    QString path(const QString& name) const { return dir.filePath(name); }
    // Puts an empty work database into the program directory, as the delivery does.
    void installEmptyWorkDb() const;
};

// The name the tests give the computer they run on.
inline const QString ThisComputer = QStringLiteral("this computer");

// The number of the WorkError that `step` throws, or 0 when it throws none.
int errorOf(const std::function<void()>& step);

// Runs SQL on a database file, creating it; fails the test on an error.
void execSql(const QString& file, const QString& sql);
