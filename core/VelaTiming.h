#pragma once

// The waits that devices and protocols need keep their product values in a timing record per
// class: a struct `Timing` whose members are milliseconds initialised through ms(), and a static
// `Timing& timing()` accessor. A test shortens them by assigning to the record before the object
// starts, or, for a process under test, through the environment variable VELA_TIME_SCALE (a factor
// such as 0.1), which ms() applies.
class VelaTiming
{
public:
    // The product delay scaled by VELA_TIME_SCALE (1 when unset or not a positive number); a
    // positive delay never becomes 0.
    static int ms(int productMs);
    static double scale();
};
