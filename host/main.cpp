#include "host/app/application.h"

int main(int argc, char** argv) {
  return host::runApplication(argc, argv);
}
