#pragma once

class Clock;
class Dialogs;
class ProgramLocation;
class Shell;
class SingleInstance;

// The desktop services a window reaches, handed in by main() or by a test.
struct Services {
    Dialogs& dialogs;
    Clock& clock;
    Shell& shell;
    SingleInstance& singleInstance;
    ProgramLocation& location;
};
