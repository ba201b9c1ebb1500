#!/usr/bin/env bash
# Sets up and runs the main job. Until the updater can fetch, it reads and checks update lists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/bin/engine_list_tests --gtest_brief=1
