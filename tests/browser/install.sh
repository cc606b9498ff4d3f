#!/bin/sh
# Installs the pinned playwright-core next to the scenario unless that version is already there.
set -eu
cd "$(dirname "$0")"
want=$(node -p "require('./package.json').devDependencies['playwright-core']")
have=$(node -p "require('./node_modules/playwright-core/package.json').version" 2>/dev/null || true)
if [ "$want" = "$have" ]; then
  exit 0
fi
npm ci --no-audit --no-fund
