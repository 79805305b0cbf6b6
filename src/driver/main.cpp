// reachback: the run's entry point. It takes no arguments and reads no setting.
#include "driver/driver.h"
#include "files/files.h"

// Arguments and environment are ignored on purpose: the run is always the same.
int main() {
  // before anything opens a file: a closed descriptor 2 must not become "unp"; the two
  // outputs, dmp and unp, are held from the start
  reachback::files::prepare_process("reachback", 2);
  return reachback::driver::run();
}
