# The tests labelled "slow": CI's sanitized stage runs the suite without them
# (ctest -LE '^slow$'); the release stage runs every test.  A test belongs here when it takes
# long under the sanitizers and the C++ code it runs is run under them by a test that stays
# (named in its line).  One line per test: Suite.Name, or Suite.* for a whole suite.
# See tests/README.md.
set(TARN_LABEL_SLOW
  # The default solver's main fit of the realistic example to convergence: the same fit
  # code runs under the sanitizers in ConcurrentFits.TwoExamplesInTwoThreadsGetTheirResultsAlone
  # (realistic, default solver, two outer iterations) and SmallExample.* (whole fits).
  SlowRealisticExample.*
)
