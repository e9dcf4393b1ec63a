#ifndef JABSET_APP_CHECKER_H_
#define JABSET_APP_CHECKER_H_

/// Runs jabcheck for its argument vector: the report on stdout, errors on stderr; the status.
int run_checker(int argc, char** argv);

#endif  // JABSET_APP_CHECKER_H_
