#pragma once

namespace nerit {

// A top-level window made from a plain QWidget is told to a screen reader as a filler with
// no name, so the reader has no title to speak for it. From this call on such a window is a
// frame named by its title, as a main window is. Call after the application object exists;
// later calls do nothing.
void UseAccessibleWindows();

} // namespace nerit
