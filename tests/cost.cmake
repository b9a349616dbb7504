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
  "RunStatus.TellsWhatTheRunDid 100"
  "Slurm.AJobArrayOfShardsMergesIntoTheSeriesOfOneRun 70"
  "Bootstrap/* 60"
  "ConcurrentFits.* 50"
  "PossibleCounts.* 50"
  "Tarn.StopSignalsLeaveAnEarlierResultIntact 45"
  "RunRepeat.* 40"
  "DriverTest.AMainFitInASeriesFolderReplacesTheSeriesRecord 40"
  "RunLayer.EveryLineForTheUserReachesOnText 40"
  "MergeTarget.* 35"
  "Staging.* 35"
  "Tarn.FullDiskIsAnErrorAndKeepsTheEarlierResult 30"
  "RunLayer.TwoRunsWithOneSeedWriteTheSameFiles 25"
  "Batch.WritesNothingThroughASymlinkInAnOutputFolder 25"
  "Tarn.BootstrapCancelledWithCtrlCIsResumedToTheEnd 20"
  "Tarn.LibraryWarningsReachTheSummary 20"
  "RunLayer.SetKeyByKeyOnAFreshHandleRunsAsTheFile 20"
  "SlowRealisticExample.* 10"
  "ReportRun.ARealBootstrapGivesEveryChartItsBand 10"
)
