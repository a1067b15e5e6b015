#pragma once

#include "shell.h"

#include <QStringList>

// Records the addresses handed to the shell instead of opening them.
class RecordingShell : public Shell {
public:
    void open(const QString& address, int showCommand) override
    {
        m_opened << address;
        m_showCommands.push_back(showCommand);
    }
    const QStringList& opened() const { return m_opened; }
    const std::vector<int>& showCommands() const { return m_showCommands; }

private:
    QStringList m_opened;
    std::vector<int> m_showCommands;
};
