#pragma once

// The Orla driver's delays for tests, shortened beyond the time scale: the simulator and the
// scripted cutter stand still while the driver sleeps, so only the waits that give the far side
// time to act are kept long enough for it.
class VelaCutterTimings
{
public:
    // Against vela-hwsim, whose printer needs its time to cut a sheet off.
    static void orlaAgainstSimulator();
    // Against a scripted cutter and printer that answer at once.
    static void orlaAgainstScript();
};
