#pragma once

#include "dialogs.h"

#include <QString>

#include <deque>
#include <vector>

// Answers questions from a script (OK when the script is empty) and records every box shown.
class ScriptedDialogs : public Dialogs {
public:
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
        if (m_answers.empty())
            return Answer::Ok;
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
