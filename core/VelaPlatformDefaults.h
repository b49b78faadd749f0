#pragma once

// Fills in what a program of the service needs from its environment when the environment does
// not say: the settings' default directories name XDG_DATA_HOME, and there is no display; and it
// keeps every file it creates from other users, whatever the umask.
// Call it before the application object is created.
void setVelaPlatformDefaults();
