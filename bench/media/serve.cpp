// The program's media server over a given data folder, for the benchmark: prints its base
// address, then serves until its standard input closes.
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "clips/media_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  if (!zentoria::clips::start_media_server(std::filesystem::path(argv[1]))) {
    std::fprintf(stderr, "media server did not start\n");
    return 1;
  }
  std::printf("%s\n", zentoria::clips::MEDIA_BASE.get()->c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
