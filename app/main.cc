/*
 * Ends with run_inoculator's status, or with 2 when utf8_arguments fails first.
 */
#include "app/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  keep_running_on_failed_writes();
  if (utf8_arguments(&argc, &argv) != 0) return 2;
  return run_inoculator(argc, argv);
}
