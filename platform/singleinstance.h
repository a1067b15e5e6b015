#pragma once

#include <QString>

#include <functional>

// One running copy of a program per user.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when this process is now the only running copy of `programName`; false when another copy runs.
    virtual bool acquire(const QString& programName) = 0;
    // When the last acquire failed although no other copy runs (its mark could not be made): why, in a sentence
    // for the user that names the file. Empty when another copy runs.
    virtual QString failure() const { return {}; }

    // The running copy is asked to show its window (the second start's way of reaching it); true once it said it
    // would. False when it cannot be reached: the second start then says that it runs.
    virtual bool askToShow(const QString& /*programName*/) { return false; }
    // What this copy, once it holds the lock, does when a later start asks it to show its window.
    virtual void onShowAsked(std::function<void()> handler) { m_showAsked = std::move(handler); }

protected:
    void showAsked() const {
        if (m_showAsked)
            m_showAsked();
    }

private:
    std::function<void()> m_showAsked;
};
