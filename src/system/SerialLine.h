#pragma once

// The serial line as the console window uses it: open a COM port by number, read what has
// arrived, write a run of bytes, close. A handle names one open line; it is never 0, so 0
// can mean "no port" everywhere, and never -1. Why a line failed is written to the
// program's log under the category nerit.serial (or the one its opener gave); the window
// shows nothing of it.

#include <QByteArray>
#include <QString>
#include <functional>

class QLoggingCategory;
class QObject;

namespace nerit {

inline constexpr int SerialReadBufferSize = 256;
// The only read mode: take what has arrived, without waiting.
inline constexpr int ReadWithoutWaiting = 1;

// Opens COMn (see ComPortDevice) with a settings text such as "9600,n,8,1", for this
// program's use alone: no other program may hold it, by Qt's lock file, by TIOCEXCL or by
// flock on the device, and while open it holds all three. Returns the handle, or 0 when
// the port cannot be opened or the settings text does not read.
[[nodiscard]] int Initial_ComPort(int portNumber, const char *settings);

// The same for a device given by its path (tests open pseudo-terminals with it).
[[nodiscard]] int OpenSerialDevice(const char *path, const char *settings);

// Why an open gave 0.
enum class OpenRefusal { None, NoDevice, BadSettings, NoPermission, Held, Other };
struct OpenResult {
    int handle = 0;
    OpenRefusal refusal = OpenRefusal::None;
    QString reason; // one line, for the user; empty when the line opened
};

// The logging category a line writes its failures to, as Q_LOGGING_CATEGORY defines one.
using SerialLogCategory = const QLoggingCategory &(*)();
// The window's: nerit.serial, warnings on.
[[nodiscard]] const QLoggingCategory &lcSerial();

// OpenSerialDevice with the reason of a refusal, for a caller that tells the user. Such a
// caller says why itself, and passes a category of its own whose warnings are off, so the
// reason is not printed twice; the line keeps that category until it is closed.
[[nodiscard]] OpenResult OpenSerialLine(const QString &path, const QByteArray &settings,
                                        SerialLogCategory log = lcSerial);

// Initial_ComPort with the reason of a refusal.
[[nodiscard]] OpenResult OpenComPort(int portNumber, const QByteArray &settings);

// Places what has arrived in the buffer, at most 255 bytes followed by a zero byte.
// Returns the count placed, above 0 exactly when text was placed; 0 when nothing has
// arrived; below 0 when the line cannot be read (its device gone, for one).
int sio_ins(int handle, char (&buffer)[SerialReadBufferSize], int mode);

// Takes count bytes for sending and puts on the line at once what it accepts; the rest
// follows from the event loop. Never waits. Returns count, or -1 when the line is gone.
int sio_outs(int handle, const char *bytes, int count);

// What sio_outs took that is not on the line yet: in this program's buffer or the system's
// output queue for the device. -1 for a handle that names no open line.
[[nodiscard]] qint64 SerialOutputWaiting(int handle);

// Drops output not yet sent, puts back the settings found at the open and closes the
// line. Never waits for the line. What the device has taken stays taken: the system's
// queue is flushed only while output waits. Returns 0, or -1 for a handle that names no
// line.
int CloseHandle(int handle);

// For a caller that reads as soon as there is something rather than on a timer: `arrived`
// runs from the event loop whenever text has come in, `gone` once when the device goes
// away (both with `context`, and never inside a call of this file). False for a handle
// that names no open line.
bool WatchSerialLine(int handle, QObject *context, std::function<void()> arrived,
                     std::function<void()> gone);

// For a watcher that takes the line in batches: from now until the next sio_ins, what
// arrives stays in the system's buffer and wakes the watcher at most once more. A line that
// goes away meanwhile is seen by that read.
void HoldSerialInput(int handle);

// The system's descriptor of an open line, -1 when the handle names none or its line has
// been closed (a device that went away is closed at once).
[[nodiscard]] int SerialDescriptor(int handle);

} // namespace nerit
