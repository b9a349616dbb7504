# A short bootstrap series: the bootstrap files become data frames, and the limits of three
# runs are the smallest and largest value of the three (ranks 1 and 3 of 3).

test_that("bootstrap files as data frames", {
  need_library()
  runs <- 3L
  r <- tarn_run(small_toml(), out_dir = scratch(), quiet = TRUE, bootstrap = list(enabled = TRUE, runs = runs))
  if (any(grepl("bootstrap runs are not available", r$warnings))) skip("this library does not run the bootstrap yet")
  years <- nrow(r$main)
  expect_equal(r$fit$deviance, 128.025972)  # still the main fit's (robust strategy)
  expect_identical(r$params$run, 0:runs)
  expect_identical(names(r$bootstrap), names(r$main))
  expect_identical(sort(unique(r$bootstrap$run)), seq_len(runs))
  expect_equal(nrow(r$ci), years)
  expect_equal(nrow(r$ci_by_run), runs * years)
  for (q in c("N_Inf_M", "N_Und", "N_HIV_Obs_M")) {
    expect_identical(r$ci[[paste0(q, "_lcl")]], as.numeric(tapply(r$bootstrap[[q]], r$bootstrap$year, min)), info = q)
    expect_identical(r$ci[[paste0(q, "_ucl")]], as.numeric(tapply(r$bootstrap[[q]], r$bootstrap$year, max)), info = q)
  }
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(r, "undiagnosed"))
})
