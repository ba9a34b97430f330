#pragma once

class QWindow;

// Brings the launcher's window to the front: shown, restored when minimised,
// raised and asked for the focus. Nothing happens without a window, nor while
// the window has not shown itself yet.
void raiseMainWindow(QWindow *window);
