// The application executable: hands its arguments to the framework.
#include "framework_main.h"

int main(int argc, char** argv) { return TvSystemMelkMain(argc, argv); }
