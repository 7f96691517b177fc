#!/usr/bin/env bash
# Sets everything up and runs a real transformation.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install.sh
"${PYTHON:-python3}" examples/quickstart.py
