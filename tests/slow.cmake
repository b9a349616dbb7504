# The tests labelled "slow": CI's sanitized stage runs the suite without them
# (ctest -LE '^slow$'); the release stage runs every test.  A test belongs here when it takes
# long under the sanitizers and the C++ code it runs is run under them by a test that stays
# (named in its lines).  One entry per test: Suite.Name, or Suite.* for a whole suite.
# See tests/README.md.
set(TARN_LABEL_SLOW
  # The default solver's main fit of the realistic example to convergence, against the
  # truth and the golden files: the same fit code runs under the sanitizers in
  # ConcurrentFits.TwoExamplesInTwoThreadsGetTheirResultsAlone (realistic example, default
  # solver) and SmallExample.MainFitRecoversTheTruth (a whole fit).
  SlowRealisticExample.*
  # The cluster example's scripts (a Slurm job array of shards and the merge job): the
  # program's shard runs and merge run under the sanitizers in
  # Shards.MergedShardsAreTheSeriesOfOneRun (both distributions) and MergeTarget.*.
  Slurm.AJobArrayOfShardsMergesIntoTheSeriesOfOneRun
  # The fast and implicit solvers' fits against the default's, to tolerances: a whole fit
  # with the fast solver runs under the sanitizers in
  # RealisticExample.FastSolverFitRecoversTheTruth, the implicit solver on every example in
  # Epidemics/ImplicitSolve.* (the fit code is the same whatever the solver).
  SmallExample.FastAndImplicitSolverFitsAgreeWithTheDefaultFit
)
