/*
 * Passes the arguments to host::runApplication and returns its result as exit code.
 */
#include "host/qt/application.h"

int main(int argc, char** argv) {
  return host::runApplication(argc, argv);
}
