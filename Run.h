// The conversion run: the command line read, the images converted, the files put in place and
// the exit status worked out. The program's entry only hands it the arguments.
#ifndef ROMWEAVE_RUN_H
#define ROMWEAVE_RUN_H

// The whole program, on arguments in UTF-8; returns the exit status.
int runRomweave(int argc, char** argv);

#endif
