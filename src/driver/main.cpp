#include "driver/driver.h"

// Arguments and environment are ignored on purpose: the run is always the same.
int main() { return reachback::driver::run(); }
