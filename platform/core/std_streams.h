#pragma once
// What the process's standard streams are connected to.

// Whether standard output is a terminal (a person reads it as it is written), rather than a
// file, a pipe or the service manager's journal (kept, and read by others later).
bool StandardOutputIsTerminal();
