// kervo-sim-normal: the Kervo in normal mode alone.
#include <cstdio>
#include <cstring>

#include "sim/normal/normal_cli.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kervo-sim-normal %s\n", FIRMLIFT_VERSION);
    return 0;
  }
  return sim_normal::RunNormal(argc, argv);
}
