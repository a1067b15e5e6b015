#pragma once

#include <QString>

// Where the running program keeps its files. The data folder holds WorkDB.asa, qdsetup.ini, the programs' lock
// files and, when the user puts one there, busy.ani.
class ProgramLocation {
public:
    virtual ~ProgramLocation() = default;
    // The data folder.
    virtual QString directory() const = 0;
    // The full path of the program file.
    virtual QString filePath() const = 0;
    // The busy animation to play: the user's own in the data folder, else the installed one, else the one beside
    // the program.
    virtual QString busyAnimation() const = 0;
};
