#pragma once

#include <QString>

// Hands an address to the desktop, which opens it with whatever handles it (browser, messenger). The result
// is not examined by the callers.
class Shell {
public:
    virtual ~Shell() = default;
    // showCommand: 1 shows the opened window normally.
    virtual void open(const QString& address, int showCommand = 1) = 0;
};
