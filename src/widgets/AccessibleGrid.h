#pragma once

namespace nerit {

// The toolkit's cells of a table view tell a screen reader they have the focus whenever they
// are the view's current cell, also while the keyboard is on another control: the reader
// then speaks a move to the list that never happened. From this call on, a StringGridView
// answers with the toolkit's own table, except that its current cell says it is focused only
// while the list has the keyboard. Call after the application object exists; later calls do
// nothing.
void UseAccessibleGrids();

} // namespace nerit
