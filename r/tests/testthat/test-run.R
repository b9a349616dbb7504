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
  expect_identical(r$status$main_fit, 1L)
  expect_identical(r$fit$knots, 4L)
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
  expect_identical(r$status$cancelled, 1L)
  expect_null(r$main)
  # The library was wound down: the next run is complete.
  again <- tarn_run(small_toml(), out_dir = out, quiet = TRUE)
  expect_false(again$cancelled)
  expect_identical(readLines(file.path(out, "Result_main.csv")), readLines(file.path(program_small(), "Result_main.csv")))
})

test_that("a cancelled re-run keeps the earlier complete results in the output folder", {
  need_library()
  out <- scratch()
  first <- tarn_run(small_toml(), out_dir = out, quiet = TRUE)
  before <- lapply(c("Result_main.csv", "Param_BS.csv"), function(f) readLines(file.path(out, f)))
  ways <- list(
    returned_true = function(p, m) grepl("initial fit", m),
    error = function(p, m) if (grepl("initial fit", m)) stop("in the callback") else FALSE)
  for (way in names(ways)) {
    got <- tryCatch(tarn_run(small_toml(), out_dir = out, quiet = TRUE, incidence = list(knots = 3),
                             on_progress = ways[[way]]),
                    error = function(e) e)
    if (way == "error") expect_match(conditionMessage(got), "in the callback", info = way)
    else expect_true(got$cancelled, info = way)
    after <- lapply(c("Result_main.csv", "Param_BS.csv"), function(f) readLines(file.path(out, f)))
    expect_identical(after, before, info = way)
  }
  expect_false(is.null(first$main))
})

test_that("a run started from on_progress is refused and the outer run winds down", {
  need_library()
  out <- scratch()
  expect_error(tarn_run(small_toml(), out_dir = out, quiet = TRUE, on_progress = function(p, m) {
    if (grepl("initial fit", m)) tarn_run(small_toml(), out_dir = scratch(), quiet = TRUE)
    FALSE
  }), "called during a run")
  expect_false(file.exists(file.path(out, "Result_main.csv")))
  # The layer is free again.
  expect_false(tarn_run(small_toml(), out_dir = out, quiet = TRUE)$cancelled)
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
  expect_false(file.exists(file.path(out, "Result_main.csv")))
  expect_false(tarn_run(small_toml(), out_dir = out, quiet = TRUE)$cancelled)
})

failed_runs <- list(
  # overrides of the small example, the library's outcome of the main fit
  # One iteration does not converge, and without internal knots none is left to remove.
  list(list(fit = list(max_iterations = 1), incidence = list(knots = 0)), main_fit = 2L),
  # Spline type 3 evaluates no incidence curve the fit can use: nothing is fitted, whatever
  # the minimiser says.
  list(list(incidence = list(spline_type = 3)), main_fit = 3L))

test_that("a failed run stops with an error carrying the library's outcome", {
  need_library()
  for (case in failed_runs) {
    out <- scratch()
    err <- expect_error(do.call(tarn_run, c(list(small_toml(), out_dir = out, quiet = TRUE), case[[1]])),
                        class = "tarn_run_error")
    info <- conditionMessage(err)
    expect_identical(err$outcome$exit_code, 4L, info = info)
    expect_identical(err$outcome$status$main_fit, case$main_fit, info = info)
    expect_true(nzchar(err$outcome$failure), info = info)
    # The output folder is left as it was; what the run wrote is kept beside it.
    expect_false(file.exists(file.path(out, "Result_main.csv")), info = info)
    expect_true(file.exists(err$log_file), info = info)
  }
})

# Values that the library would read otherwise than the file shows them refuse the run
# unless they are accepted.
semicolon_data <- function() {
  dir <- file.path(scratch(), "data")
  dir.create(dir)
  file.copy(list.files(small_dir(), pattern = "\\.csv$", full.names = TRUE), dir)
  hiv <- file.path(dir, "HIV.csv")
  writeLines(gsub(",", ";", readLines(hiv), fixed = TRUE), hiv)
  dir
}

test_that("a semicolon-separated HIV.csv is refused without accept_warnings", {
  need_library()
  data <- semicolon_data()
  chk <- tarn_check(small_toml(), data_dir = data, quiet = TRUE)
  expect_gt(chk$warnings, 0L)
  expect_true(any(grepl("HIV.csv", chk$lines, fixed = TRUE)), info = paste(chk$lines, collapse = "\n"))
  expect_identical(tarn_check(small_toml(), data_dir = data, strict = TRUE, quiet = TRUE)$exit_code, 3L)
  out <- file.path(scratch(), "out")
  err <- expect_error(tarn_run(small_toml(), data_dir = data, out_dir = out, quiet = TRUE), class = "tarn_data_error")
  expect_identical(err$outcome$exit_code, 3L)
  expect_false(file.exists(file.path(out, "Result_main.csv")))
  r <- suppressWarnings(tarn_run(small_toml(), data_dir = data, out_dir = out, quiet = TRUE, accept_warnings = TRUE))
  expect_false(is.null(r$main))
  # The clean data pass the check.
  expect_identical(tarn_check(small_toml(), strict = TRUE, quiet = TRUE)$exit_code, 0L)
})

test_that("two runs with a set seed write the same files, and progress restarts with each run", {
  need_library()
  runs <- 2L
  files <- c("Result_main.csv", "Result_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv", "Param_BS.csv")
  # The runtime column of Param_BS.csv (the second) is processor time.
  read <- function(dir, f) {
    x <- readLines(file.path(dir, f))
    if (f == "Param_BS.csv") sub("^([^,]*),[^,]*", "\\1", x) else x
  }
  once <- function() {
    seen <- NULL
    out <- scratch()
    r <- tarn_run(small_toml(), out_dir = out, quiet = TRUE, report = FALSE,
                  bootstrap = list(enabled = TRUE, runs = runs, seed = 1),
                  on_progress = function(progress, message, total) {
                    seen <<- rbind(seen, c(progress, total))
                    FALSE
                  })
    list(files = lapply(stats::setNames(nm = files), function(f) read(out, f)), seen = unique(seen), r = r)
  }
  a <- once()
  b <- once()
  expect_identical(b$files, a$files)
  expect_identical(b$seen, a$seen)
  expect_identical(max(a$seen[, 1]), runs)
  expect_identical(max(a$seen[, 2]), runs)
  expect_identical(a$r$status$bootstrap_done, runs)
})

# A run on a file system that fills up fails with the library's write failure as data, and
# the output folder gets no partial results.  The sizes are those of a small tmpfs (whole
# pages): the log of the small example is about 16 KB, Result_main.csv about 40 KB.
full_disk <- c("12k", "40k", "56k")

test_that("a full disk fails the run with the write failure as data", {
  need_library()
  if (Sys.info()[["effective_user"]] != "root" || !nzchar(Sys.which("unshare")))
    skip("a full disk is made with a small tmpfs in a private mount namespace: needs root and unshare")
  script <- file.path(scratch(), "small-disk.R")
  writeLines(c("library(tarn)", "a <- commandArgs(TRUE)",
               "r <- tryCatch(tarn_run(a[1], out_dir = a[2], quiet = TRUE), tarn_run_error = function(e) e)",
               "cat(if (inherits(r, 'tarn_run_error')) paste('RUNERROR', r$outcome$status$write_failed, conditionMessage(r)) else 'RESULT', '\\n')"),
             script)
  rscript <- file.path(R.home("bin"), "Rscript")
  for (size in full_disk) {
    disk <- scratch()
    # The tmpfs lives in the namespace of the child only and vanishes with it.
    cmd <- sprintf("mount -t tmpfs -o size=%s tmpfs %s && exec %s %s %s %s", size, shQuote(disk),
                   shQuote(rscript), shQuote(script), shQuote(small_toml()), shQuote(file.path(disk, "out")))
    out <- suppressWarnings(system2("timeout", c("300", "unshare", "-m", "--propagation", "private", "sh", "-c", shQuote(cmd)),
                                    stdout = TRUE, stderr = TRUE,
                                    env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                                            paste0("TARN_LIBRARY=", tarn_library()))))
    text <- paste(out, collapse = "\n")
    if (!any(grepl("RUNERROR|RESULT", out)) && grepl("mount|unshare", text))
      skip(paste("cannot mount a tmpfs in a namespace of its own here:", text))
    expect_true(any(grepl("RUNERROR 1 the run failed: ", out, fixed = TRUE)), info = paste(size, text))
    expect_false(file.exists(file.path(disk, "out", "Result_main.csv")), info = size)
  }
})

# Names in the output folder that lead out of it.  A run writes into a work folder and moves
# its files in, replacing the names (links, not what they lead to); a resumed series, whose
# files the library extends, is refused before it starts.
link_cases <- list(
  list("tarn.log", list(), FALSE),
  list("Resume_BS.txt", list(bootstrap = list(enabled = TRUE, runs = 2)), FALSE),
  list("Param_BS.csv", list(bootstrap = list(enabled = TRUE, runs = 3, first_run = 2)), TRUE),
  list("Resume_BS.txt", list(bootstrap = list(enabled = TRUE, runs = 3, first_run = 2)), TRUE))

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
    if (!case[[3]]) {
      run()
      expect_identical(Sys.readlink(link), "", info = case[[1]])
      expect_true(file.exists(link), info = case[[1]])
    } else {
      expect_error(run(), class = "tarn_run_error")
    }
    expect_identical(readLines(outside), "not the run's", info = case[[1]])
  }
})
