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
    }

    struct Shown {
        QString text;
        QString caption;
        bool question = false;
        MessageIcon icon = MessageIcon::Information;
    };

    void inform(const QString& text, const QString& caption, MessageIcon icon) override
    {
        m_shown.push_back({text, caption, false, icon});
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

    void answerNext(Answer answer) { m_answers.push_back(answer); }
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
    std::vector<Shown> m_shown;
};
