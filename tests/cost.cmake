# The GoogleTest tests that take longest, each with its time in seconds (the longer of the
# release and the sanitized stage, measured with two jobs on two cores): CTest starts the
# costliest tests first.  Without it a fresh build folder (as in CI) runs the tests in the
# order they are listed, and a long test listed late runs alone at the end while the other
# cores wait.  Once a build folder has run its tests CTest goes by its own measurements
# (Testing/Temporary/CTestCostData.txt) instead.  One entry per test: "Suite.Name seconds"
# or "Suite.* seconds".  The tests that are not GoogleTest tests get their COST where they are
# added.  See tests/README.md.
set(TARN_TEST_COST
  "ParallelSeries.AnyThreadCountWritesTheFilesAndMessagesOfOneThread 400"
  "Shards.MergedShardsAreTheSeriesOfOneRun 200"
  "Slurm.AJobArrayOfShardsMergesIntoTheSeriesOfOneRun 70"
  "RunStatus.* 25"
  "Staging.* 15"
  "MergeTarget.* 12"
  "RunRepeat.* 15"
  "Tarn.StopSignalsLeaveAnEarlierResultIntact 12"
  "Tarn.FullDiskIsAnErrorAndKeepsTheEarlierResult 8"
  "Bootstrap/* 10"
  "PossibleCounts.* 10"
  "SlowRealisticExample.* 10"
  "ReportRun.ARealBootstrapGivesEveryChartItsBand 10"
  "RunLayer.EveryLineForTheUserReachesOnText 9"
  "RunLayer.TwoRunsWithOneSeedWriteTheSameFiles 9"
)
