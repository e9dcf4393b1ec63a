#ifndef JABSET_APP_DRIVER_H_
#define JABSET_APP_DRIVER_H_

/// Runs the command for its argument vector, writing only to stderr; returns the exit status.
int run_inoculator(int argc, char** argv);

#endif  // JABSET_APP_DRIVER_H_
