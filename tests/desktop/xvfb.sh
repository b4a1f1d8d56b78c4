#!/bin/sh
# Runs a desktop test program on a virtual X display of its own. Without Xvfb the tests cannot run: that is
# said, and the exit status 77 makes CTest count them as skipped (scripts/setup installs Xvfb).
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: the desktop window tests are skipped (scripts/setup installs it)"
  exit 77
fi
# Mesa's software OpenGL draws on a thread per core; at the tests' window sizes more than two spend more
# time handing frames to each other than drawing them.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
