#pragma once

// Fills in what a program of the service needs from its environment when the environment does
// not say: the settings' default directories name XDG_DATA_HOME, and there is no display.
// Call it before the application object is created.
void setVelaPlatformDefaults();

// Keeps every file the process creates from other users, whatever its umask: files 0640 at most,
// folders 0750. For the programs that write the service's data (the service, vela-accounts).
void closeVelaFilesToOthers();
