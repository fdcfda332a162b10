#pragma once

#include "SerialSettings.h"

#include <optional>
#include <termios.h>

// The serial line as the console window uses it: open a COM port by number, read what has
// arrived, write a run of bytes, close. A handle is a file descriptor of a tty set to raw
// mode, never 0, so 0 can mean "no port" everywhere.

namespace nerit {

inline constexpr int SerialReadBufferSize = 256;
// The only read mode: take what has arrived, without waiting.
inline constexpr int ReadWithoutWaiting = 1;

// Opens COMn (see ComPortDevice) with a settings text such as "9600,n,8,1". Returns the
// handle, or 0 when the port cannot be opened or the settings text does not read.
[[nodiscard]] int Initial_ComPort(int portNumber, const char *settings);

// The same for a device given by its path (tests open pseudo-terminals with it).
[[nodiscard]] int OpenSerialDevice(const char *path, const char *settings);

// Places what has arrived in the buffer, at most 255 bytes followed by a zero byte.
// Returns the count placed, above 0 exactly when text was placed; 0 when nothing has
// arrived; below 0 when the line cannot be read.
int sio_ins(int handle, char (&buffer)[SerialReadBufferSize], int mode);

// Writes count bytes; returns the count written, or -1 when the line fails first.
int sio_outs(int handle, const char *bytes, int count);

// Puts back the terminal settings found at the open, then closes the descriptor.
// Returns what the system's close returned.
int CloseHandle(int handle);

// The terminal settings an open gives a line whose settings were `found`: raw bytes both
// ways, no flow control, reads that never wait. Nothing when the system cannot do them.
[[nodiscard]] std::optional<termios> LineSettings(termios found, const SerialSettings &wanted);

} // namespace nerit
