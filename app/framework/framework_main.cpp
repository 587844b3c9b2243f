// Entry of the framework that holds the whole system.
#include "framework_main.h"

#include "app/framework/ApplicationMain.h"

extern "C" int TvSystemMelkMain(int argc, char** argv) {
  return zeph::framework::applicationMain(argc, argv);
}
