// What every browser scenario here needs: its settings from the environment, a watchdog that
// fails a run that hangs, and checks that stop at the first one that fails.

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// Ends the process with code 2 once `seconds` have passed; stop() when the scenario is over.
export function watchdog(seconds) {
  const timer = setTimeout(() => {
    console.error(`FAIL scenario took longer than ${seconds} s`);
    process.exit(2);
  }, seconds * 1000);
  return { stop: () => clearTimeout(timer) };
}

// check() throws at the first condition that fails; passed() counts those that held.
export function checks() {
  let held = 0;
  return {
    check(condition, what, detail) {
      if (!condition) {
        throw new Error(`${what}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
      }
      held += 1;
      console.log(`ok ${what}`);
    },
    passed: () => held,
  };
}
