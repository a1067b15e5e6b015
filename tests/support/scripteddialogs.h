#pragma once

#include "dialogs.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

// Answers questions from a script and records every box shown. A question the test did not script, or a scripted
// answer no question took, fails the test.
class ScriptedDialogs : public Dialogs {
public:
    ~ScriptedDialogs() override
    {
        if (!m_answers.empty())
            ADD_FAILURE() << m_answers.size() << " scripted answer(s) left with no question to take them";
        if (!m_savePaths.empty())
            ADD_FAILURE() << m_savePaths.size() << " scripted file name(s) left with no file dialog to take them";
    }

    struct Shown {
        QString text;
        QString caption;
        bool question = false;
        MessageIcon icon = MessageIcon::Information;
        // Shown without waiting for the user.
        bool notice = false;
    };

    void inform(const QString& text, const QString& caption, MessageIcon icon) override
    {
        m_shown.push_back({text, caption, false, icon});
    }
    void notify(const QString& text, const QString& caption) override {
        m_shown.push_back({text, caption, false, MessageIcon::Information, true});
    }
    Answer ask(const QString& text, const QString& caption) override
    {
        m_shown.push_back({text, caption, true, MessageIcon::Information});
        if (m_answers.empty()) {
            // Cancel, as closing the box would, so that the unexpected question changes as little as it can.
            ADD_FAILURE() << "unscripted question \"" << text.toStdString() << "\" (caption \"" << caption.toStdString()
                          << "\")";
            return Answer::Cancel;
        }
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    QString saveFileName(const QString& caption, const QString& suggested, const QString& filter) override
    {
        m_offered.push_back(suggested);
        if (m_savePaths.empty()) {
            ADD_FAILURE() << "unscripted file dialog \"" << caption.toStdString() << "\" (" << filter.toStdString()
                          << ")";
            return {};
        }
        const QString path = m_savePaths.front();
        m_savePaths.pop_front();
        return path;
    }

    void answerNext(Answer answer) { m_answers.push_back(answer); }
    // The path the next file dialog returns; the empty text calls it off.
    void saveAsNext(const QString& path) { m_savePaths.push_back(path); }
    // What each file dialog offered first, in order.
    const QStringList& offered() const { return m_offered; }
    const std::vector<Shown>& shown() const { return m_shown; }
    QStringList texts() const
    {
        QStringList list;
        for (const Shown& s : m_shown)
            list << s.text;
        return list;
    }
    void clear() { m_shown.clear(); }

private:
    std::deque<Answer> m_answers;
    std::deque<QString> m_savePaths;
    QStringList m_offered;
    std::vector<Shown> m_shown;
};
