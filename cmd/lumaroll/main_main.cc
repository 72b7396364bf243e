// The lumaroll program: runs the command named on the command line with the
// linked photo library bridge, under SIGINT and SIGTERM supervision.
#include <string>
#include <vector>

#include "cmd/lumaroll/entry.h"
#include "internal/photos/photos.h"

int main(int argc, char** argv) {
  return lumaroll::superviseRun(std::vector<std::string>(argv + 1, argv + argc),
                                photos::DefaultBridge);
}
