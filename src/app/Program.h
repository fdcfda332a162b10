#pragma once

class QApplication;

// Creates the three windows in order, runs the event loop until the main window closes,
// destroys them in reverse order. Always returns 0.
int RunProgram(QApplication &app);
