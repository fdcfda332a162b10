#pragma once

// What the companion's serial subcommands share, one file per job: the arguments, the
// user's access to a port, opening the session's line, its record, the received text cut
// into lines, the line watch and the commands the line has taken. The line itself, the
// framing of a command and the decoding of an answer are the window's (SerialLine,
// SerialSettings).

#include "LineSplitter.h"
#include "LineWatch.h"
#include "PortAccess.h"
#include "PortHolders.h"
#include "SentCommands.h"
#include "SerialArguments.h"
#include "SerialLine.h"
#include "SerialScript.h"
#include "SerialSettings.h"
#include "SessionLine.h"
#include "SessionLog.h"
