#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

// The controls of a window that Tab reaches, by object name, in the order of the focus chain.
inline QStringList tabStops(QWidget& window) {
    QStringList reached;
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && w->isEnabled())
            reached << w->objectName();
    }
    return reached;
}

// Each of the named controls looks different with the focus than without it: the user sees where the keys go.
inline void expectFocusShown(QWidget& window, const QStringList& names) {
    ASSERT_GE(names.size(), 2);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QWidget* control = window.findChild<QWidget*>(name);
        QWidget* other = window.findChild<QWidget*>(name == names.first() ? names.last() : names.first());
        ASSERT_TRUE(control && other);
        other->setFocus();
        ASSERT_FALSE(control->hasFocus());
        const QImage without = control->grab().toImage();
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_NE(control->grab().toImage(), without);
    }
}
