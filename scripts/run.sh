#!/usr/bin/env bash
# Sets up, builds, and lists what was built and what each plug-in registers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
build/bin/corvana-plugins
