// One routine per sub-command, each in a file of its own (cmd_*.cpp). Each
// returns orxpoll's exit status.
#pragma once

#include "command_line.h"

int runDescribe(Options& options);
int runCheck(Options& options);
int runRead(Options& options);
int runWrite(Options& options);
int runPoll(Options& options);
int runReconnect(Options& options);
int runStations(Options& options);
