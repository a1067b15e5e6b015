#pragma once

#include "shell.h"

// Opens addresses with the desktop's handler for their scheme.
class DesktopShell : public Shell {
public:
    void open(const QString& address, int showCommand) override;
};
