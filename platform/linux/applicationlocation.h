/*
 * Answers ProgramLocation's questions with the running program's own folder and file path, as
 * QCoreApplication reports them.
 */
#pragma once

#include "programlocation.h"

#include <QCoreApplication>

class ApplicationLocation : public ProgramLocation {
public:
    QString directory() const override { return QCoreApplication::applicationDirPath(); }
    QString filePath() const override { return QCoreApplication::applicationFilePath(); }
};
