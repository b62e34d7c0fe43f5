#pragma once
// The process's limit on open descriptors: a server that holds many connections raises its soft
// limit to the hard one at start-up, and plans its connections within what it then has.

// Raises the soft limit on open descriptors to the hard limit (as far as the system lets it).
// The soft limit now in force.
long RaiseDescriptorLimit();
// The soft limit in force.
long DescriptorLimit();
