#pragma once
// The normal-mode personality as a program: options, the line, the run loop.
// kervo-sim hands over to it for "--normal"; kervo-sim-normal is it alone.
namespace sim_normal {

// argv[0] is the program name; returns the exit code.
int RunNormal(int argc, char** argv);

}  // namespace sim_normal
