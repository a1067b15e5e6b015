#pragma once

#include "programlocation.h"
#include "singleinstance.h"

// A single-instance check whose answer the test sets.
class FakeInstance : public SingleInstance {
public:
    bool acquire(const QString&) override { return !anotherRunning && failureText.isEmpty(); }
    QString failure() const override { return failureText; }
    bool askToShow(const QString&) override {
        ++showRequests;
        return runningCopyAnswers;
    }
    // What a later start's request does in this copy.
    void askThisCopyToShow() const { showAsked(); }
    bool anotherRunning = false;
    // Whether the running copy answers a later start's request to show its window.
    bool runningCopyAnswers = false;
    int showRequests = 0;
    // Set: the mark of a running copy cannot be made, for this reason.
    QString failureText;
};

// A data folder the test chose (usually a temporary one), which holds the program and its busy animation too.
class FixedLocation : public ProgramLocation {
public:
    explicit FixedLocation(QString directory, QString fileName = QStringLiteral("program"))
        : m_directory(std::move(directory)), m_fileName(std::move(fileName))
    {
    }
    QString directory() const override { return m_directory; }
    QString filePath() const override { return m_directory + QLatin1Char('/') + m_fileName; }
    QString busyAnimation() const override { return m_directory + QStringLiteral("/busy.ani"); }
    void setDirectory(const QString& directory) { m_directory = directory; }

private:
    QString m_directory;
    QString m_fileName;
};
