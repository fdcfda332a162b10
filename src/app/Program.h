#pragma once

class QApplication;

// Before the application object exists: SIGTERM and SIGINT are caught from here on (also
// when the program was started with them blocked), and a display that cannot be opened
// ends the program with one line on stderr and status 1 instead of an abort.
void PrepareProgram();

// Creates the three windows in order, runs the event loop until the main window closes or
// SIGTERM/SIGINT arrives, destroys them in reverse order. Returns the event loop's exit
// code, 0 when the main window closes or a signal ends the program, and 0 after an error
// that escaped start-up.
int RunProgram(QApplication &app);
