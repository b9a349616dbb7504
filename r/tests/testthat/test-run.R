# Runs of the small example: the same results as the tarn program, messages, cancellation
# that leaves the library wound down.

program_small <- local({
  out <- NULL
  function() {
    if (is.null(out)) {
      out <<- file.path(scratch(), "program")
      r <- run_program("run", small_toml(), "-o", out, "-q")
      if (r$code != 0) stop(r$text)
    }
    out
  }
})

test_that("the small example gives the program's Result_main.csv", {
  need_library()
  out <- scratch()
  expect_message(r <- tarn_run(small_toml(), out_dir = out), "fit converged")
  # The runtime column of Param_BS.csv (the second) is the processor time of each fit, which
  # differs between two runs on a busy machine; everything else must be the same.
  lines <- function(dir, f) {
    x <- readLines(file.path(dir, f))
    if (f == "Param_BS.csv") sub("^([^,]*),[^,]*", "\\1", x) else x
  }
  for (f in c("Result_main.csv", "Param_BS.csv"))
    expect_identical(lines(out, f), lines(program_small(), f), info = f)
  expect_identical(r$main, utils::read.csv(file.path(program_small(), "Result_main.csv"), check.names = FALSE))
  expect_identical(names(r$main)[1:4], c("run", "year", "N_HIV_M", "Cum_HIV_M"))
  expect_true(r$fit$converged)
  expect_equal(r$fit$deviance, 128.025972)  # the robust fit strategy, the default
  expect_identical(r$fit$df, 117L)
  expect_null(r$bootstrap)
  expect_false(r$cancelled)
  expect_identical(r$warnings, character())
  pdf(NULL)
  on.exit(dev.off())
  for (what in c("incidence", "undiagnosed", "fit")) {
    expect_identical(plot(r, what, ggplot = FALSE), r)
    if (requireNamespace("ggplot2", quietly = TRUE)) expect_s3_class(plot(r, what, ggplot = TRUE), "ggplot")
  }
})

test_that("on_progress sees every message and returning TRUE cancels", {
  need_library()
  out <- scratch()
  seen <- character()
  r <- tarn_run(small_toml(), out_dir = out, quiet = TRUE, on_progress = function(p, m) {
    seen <<- c(seen, m)
    grepl("initial fit", m)
  })
  expect_true("Setting model max year: 2016\n" %in% seen)
  expect_true(r$cancelled)
  expect_null(r$main)
  log <- readLines(r$log_file)
  expect_true("Run cancellation pending" %in% log && any(grepl("Done!", log)))
  # The library was wound down: the next run is complete.
  again <- tarn_run(small_toml(), out_dir = out, quiet = TRUE)
  expect_false(again$cancelled)
  expect_identical(readLines(file.path(out, "Result_main.csv")), readLines(file.path(program_small(), "Result_main.csv")))
})

test_that("an error in on_progress winds the run down and then continues", {
  need_library()
  out <- scratch()
  expect_error(tarn_run(small_toml(), out_dir = out, quiet = TRUE, on_progress = function(p, m) {
    if (grepl("initial fit", m)) stop("in the callback")
  }), "in the callback")
  log <- readLines(file.path(out, "tarn.log"))
  expect_true("Run cancellation pending" %in% log && any(grepl("Done!", log)))
})

test_that("a run started from on_progress is refused and the outer run winds down", {
  need_library()
  out <- scratch()
  expect_error(tarn_run(small_toml(), out_dir = out, quiet = TRUE, on_progress = function(p, m) {
    if (grepl("initial fit", m)) tarn_run(small_toml(), out_dir = scratch(), quiet = TRUE)
    FALSE
  }), "called during a run")
  expect_true(any(grepl("Done!", readLines(file.path(out, "tarn.log")))))
  expect_false(file.exists(file.path(out, "Result_main.csv")))
})

test_that("an interrupt cancels the run and reaches the caller after the wind-down", {
  need_library()
  out <- scratch()
  got <- tryCatch(
    tarn_run(small_toml(), out_dir = out, quiet = TRUE, on_progress = function(p, m) {
      if (grepl("initial fit", m)) tools::pskill(Sys.getpid(), tools::SIGINT)
      FALSE
    }),
    interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  log <- readLines(file.path(out, "tarn.log"))
  expect_true("Run cancellation pending" %in% log && any(grepl("Done!", log)))
  expect_false(file.exists(file.path(out, "Result_main.csv")))
})
