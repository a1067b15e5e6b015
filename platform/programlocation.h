#pragma once

#include <QString>

// Where the running program lives: the program directory holds WorkDB.asa, qdsetup.ini and busy.ani.
class ProgramLocation {
public:
    virtual ~ProgramLocation() = default;
    virtual QString directory() const = 0;
    // The full path of the program file.
    virtual QString filePath() const = 0;
};
