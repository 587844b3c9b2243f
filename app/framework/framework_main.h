#pragma once

// Hands control to the framework; returns the process exit status.
extern "C" int TvSystemMelkMain(int argc, char** argv);
