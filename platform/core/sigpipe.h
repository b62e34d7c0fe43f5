#pragma once
// The process's answer to SIGPIPE. Writing to a pipe or socket whose reader has gone raises
// SIGPIPE, which would end the door before its shut-down and its drop file. With a handler that
// does nothing the write fails with EPIPE instead, which a line takes as a hang-up. A handler
// rather than "ignore": an ignored signal would stay ignored in the programs the door runs,
// while a handler goes back to the default across exec.
#include "base/result.h"

struct sigaction;

// Installs the handler; when `previous` is given, what was installed before is stored there.
// Fails when the system refused (the default stays).
Status QuietSigPipe(struct sigaction* previous = nullptr);

// The same for SIGXFSZ: a write past the file-size limit the host sets (ulimit -f) fails with
// EFBIG, which the file services report as a full disk, instead of ending the program with the
// drop file unwritten and a temporary left.
Status QuietSigXfsz(struct sigaction* previous = nullptr);
