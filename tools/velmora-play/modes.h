// The three modes; each returns the program's exit status.
#pragma once

#include "api.h"
#include "session.h"

namespace velmora::play {

int runPlayer(const Options& options, const Api& api);
int runDemo(const Options& options, const Api& api);

}  // namespace velmora::play
