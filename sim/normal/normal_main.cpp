// kervo-sim-normal: the Kervo in normal mode alone.
#include "sim/normal/normal_cli.h"

int main(int argc, char** argv) { return sim_normal::RunNormal(argc, argv); }
