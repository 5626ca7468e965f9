#pragma once

// How long the workers wait for a child process to start, and then to finish: 30000 ms.
// Tests shorten it; the program never changes it.
int childProcessWaitMs();
void setChildProcessWaitMs(int ms);
