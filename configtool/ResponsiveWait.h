// Waiting on the user-interface thread without freezing the tool: the windows keep painting
// and timers and replies keep running, while the user's input waits until the pause is over,
// as it would behind a sleep. Nothing the user does can start a second request meanwhile.
#pragma once

// Returns after the given time, or earlier when the application is quitting.
void responsiveWait(int milliseconds);
