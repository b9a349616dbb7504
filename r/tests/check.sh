#!/bin/sh
# R CMD check of the package as CTest runs it: build the source package from r/, check it
# (its testthat tests run against TARN_LIBRARY and TARN_EXE), and fail on any ERROR or
# WARNING of the check (NOTEs are reported, not failed).  The examples of the help pages run.
#   check.sh R_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
R CMD build --no-build-vignettes --no-manual "$src" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls tarn_*.tar.gz)
status=0
# The vignette is the workflow of docs/r.md, which the tests run (test-docs.R checks that the
# two are the same code): it is not built a second time here.
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-build-vignettes --ignore-vignettes "$tarball" > check.log 2>&1 || status=$?
cat check.log
if [ -f tarn.Rcheck/tests/testthat.Rout.fail ]; then
  echo "---- tests/testthat.Rout.fail"
  tail -n 60 tarn.Rcheck/tests/testthat.Rout.fail
fi
[ "$status" -eq 0 ] || exit "$status"
if grep -Eq '^Status:.*(ERROR|WARNING)' check.log; then
  echo "R CMD check reported warnings or errors"
  exit 1
fi
