/*
 * Starts the agent and hands its result to the system as exit code.
 */
#include "agent/agent_main.hpp"

int main() {
  return lumivexora::agent::run_agent();
}
