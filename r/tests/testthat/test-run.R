# Runs of the small example: the same results as the tarn program, messages, cancellation
# that leaves the library wound down.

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

failed_runs <- list(
  # overrides of the small example, what the error must say
  # One iteration does not converge, and without internal knots none is left to remove:
  # the library writes no main results.
  list(list(fit = list(max_iterations = 1), incidence = list(knots = 0)), "the run ended without writing Result_main.csv"),
  # Spline type 3 evaluates no incidence curve the fit can use: no data point enters the
  # deviance, and the minimiser's "converged" means nothing.
  list(list(incidence = list(spline_type = 3)), "nothing was fitted: no data point entered the deviance"))

test_that("a failed run stops with an error instead of returning a result", {
  need_library()
  for (case in failed_runs) {
    out <- scratch()
    err <- expect_error(do.call(tarn_run, c(list(small_toml(), out_dir = out, quiet = TRUE), case[[1]])),
                        class = "tarn_run_error")
    expect_true(grepl(case[[2]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
    expect_identical(err$out_dir, out)
    expect_identical(err$log_file, file.path(out, "tarn.log"))
    # The library's warnings of the run travel with the error.
    if (!is.null(case[[1]]$fit))
      expect_true(any(startsWith(err$warnings, "### WARNING ###: the fit did not converge")), info = err$warnings)
  }
})

# A run on a file system that fills up: every result the library could not write whole is
# named, and the log's own loss too.  The sizes are those of a small tmpfs (whole pages):
# the log of the small example is about 16 KB, Result_main.csv about 40 KB.
full_disk <- list(
  list("12k", c("Result_main.csv could not be written", "Param_BS.csv could not be written", "tarn.log could not be written")),
  list("40k", c("Result_main.csv could not be written", "Param_BS.csv could not be written")),
  list("56k", "Param_BS.csv could not be written"))

test_that("a full disk fails the run, naming what could not be written", {
  need_library()
  if (Sys.info()[["effective_user"]] != "root" || !nzchar(Sys.which("unshare")))
    skip("a full disk is made with a small tmpfs in a private mount namespace: needs root and unshare")
  script <- file.path(scratch(), "small-disk.R")
  writeLines(c("library(tarn)", "a <- commandArgs(TRUE)",
               "r <- tryCatch(tarn_run(a[1], out_dir = a[2], quiet = TRUE), tarn_run_error = function(e) e)",
               "cat(if (inherits(r, 'tarn_run_error')) paste('RUNERROR', conditionMessage(r)) else 'RESULT', '\\n')"),
             script)
  rscript <- file.path(R.home("bin"), "Rscript")
  for (case in full_disk) {
    disk <- scratch()
    # The tmpfs lives in the namespace of the child only and vanishes with it.
    cmd <- sprintf("mount -t tmpfs -o size=%s tmpfs %s && exec %s %s %s %s", case[[1]], shQuote(disk),
                   shQuote(rscript), shQuote(script), shQuote(small_toml()), shQuote(file.path(disk, "out")))
    out <- suppressWarnings(system2("timeout", c("300", "unshare", "-m", "--propagation", "private", "sh", "-c", shQuote(cmd)),
                                    stdout = TRUE, stderr = TRUE,
                                    env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                                            paste0("TARN_LIBRARY=", tarn_library()))))
    text <- paste(out, collapse = "\n")
    if (!any(grepl("RUNERROR|RESULT", out)) && grepl("mount|unshare", text))
      skip(paste("cannot mount a tmpfs in a namespace of its own here:", text))
    expect_true(any(grepl("RUNERROR the run failed: ", out, fixed = TRUE)), info = text)
    for (t in case[[2]]) expect_true(grepl(t, text, fixed = TRUE), info = paste(case[[1]], text))
    expect_length(list.files(disk, all.files = TRUE, no.. = TRUE), 0L)
  }
})

# Names in the output folder that lead out of it.  The log is replaced, never written
# through; a new run removes the library's files first (links, not what they lead to); a
# resumed series, whose files the library extends, is refused before it starts.
link_cases <- list(
  list("tarn.log", list(), NULL),
  list("Resume_BS.txt", list(bootstrap = list(enabled = TRUE, runs = 2)), NULL),
  list("Param_BS.csv", list(bootstrap = list(enabled = TRUE, runs = 3, first_run = 2)), "is a symbolic link"),
  list("Resume_BS.txt", list(bootstrap = list(enabled = TRUE, runs = 3, first_run = 2)), "is a symbolic link"))

test_that("nothing is written through a link out of the output folder", {
  need_library()
  for (case in link_cases) {
    dir <- scratch()
    outside <- file.path(dir, "precious.txt")
    writeLines("not the run's", outside)
    out <- file.path(dir, "out")
    dir.create(out)
    link <- file.path(out, case[[1]])
    file.symlink(outside, link)
    run <- function() do.call(tarn_run, c(list(small_toml(), out_dir = out, quiet = TRUE), case[[2]]))
    if (is.null(case[[3]])) {
      run()
      expect_identical(Sys.readlink(link), "", info = case[[1]])
      expect_true(file.exists(link), info = case[[1]])
    } else {
      expect_error(run(), paste(link, case[[3]]), fixed = TRUE)
    }
    expect_identical(readLines(outside), "not the run's", info = case[[1]])
  }
})
