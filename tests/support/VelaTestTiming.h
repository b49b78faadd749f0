#pragma once

// Tests of devices run the product's delays ten times faster: unless the environment already
// names a factor (VELA_TIME_SCALE=1 runs a test at product speed), this sets VELA_TIME_SCALE for
// the test process and so for the programs it starts. It must run before the first timing record
// is read, which is why VELA_TEST_MAIN_SCALED calls it first thing.
void setVelaTestTimeScale();
