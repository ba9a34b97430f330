#pragma once

#include <QQuickItem>
#include <QTest>
#include <QWindow>

// Moves the keyboard focus with Tab, as a player would, until target has it;
// at most limit presses. True when it got there.
inline bool tabTo(QWindow *window, const QQuickItem *target, int limit)
{
    for (int tabs = 0; tabs < limit && !target->hasActiveFocus(); ++tabs)
        QTest::keyClick(window, Qt::Key_Tab);
    return target->hasActiveFocus();
}
